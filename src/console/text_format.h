#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// Replaces each "%lu" in `text` by the next of `values` in plain decimal; a "%lu" with no value
// left is written as it stands.
std::string format_text(std::string_view text, std::initializer_list<std::uint32_t> values);
