#include "listen/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "listen/engine/sample_guard.h"

namespace {
// Frames read from the file at a time.
constexpr sf_count_t BLOCK_FRAMES = 4096;

// A whole file held in memory, for libsndfile's virtual I/O: standard input may be a pipe, which
// libsndfile cannot seek in, so it is read to its end first.
struct MemoryFile {
  std::span<const char> bytes;
  sf_count_t position = 0;
};

MemoryFile& memory(void* user_data) { return *static_cast<MemoryFile*>(user_data); }

sf_count_t memory_length(void* user_data) {
  return static_cast<sf_count_t>(memory(user_data).bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user_data) {
  MemoryFile& file = memory(user_data);
  const auto length = static_cast<sf_count_t>(file.bytes.size());
  sf_count_t base = 0;
  if (whence == SEEK_CUR) {
    base = file.position;
  } else if (whence == SEEK_END) {
    base = length;
  }
  file.position = std::clamp<sf_count_t>(base + offset, 0, length);
  return file.position;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* user_data) {
  MemoryFile& file = memory(user_data);
  const sf_count_t available = static_cast<sf_count_t>(file.bytes.size()) - file.position;
  const sf_count_t taken = std::clamp<sf_count_t>(count, 0, available);
  std::memcpy(destination, file.bytes.data() + file.position, static_cast<std::size_t>(taken));
  file.position += taken;
  return taken;
}

sf_count_t memory_write(const void* /*source*/, sf_count_t /*count*/, void* /*user_data*/) {
  return 0;
}

sf_count_t memory_tell(void* user_data) { return memory(user_data).position; }

// Reads all of a descriptor; false on a read error, with errno set.
bool read_all(int descriptor, std::vector<char>& bytes) {
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t count = ::read(descriptor, block.data(), block.size());
    if (count == 0) {
      return true;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.insert(bytes.end(), block.begin(), block.begin() + count);
  }
}

// Why libsndfile could not open a file the program has open. A system error, a damaged file of a
// format it knows and an encoding it does not take say so; its other errors here name what it
// looked for, not what is wrong with the file (a frame of noise taken for MP3 is "File does not
// exist or is not a regular file").
std::string libsndfile_reason(SNDFILE* file) {
  const int error = sf_error(file);
  if (error != SF_ERR_SYSTEM && error != SF_ERR_MALFORMED_FILE &&
      error != SF_ERR_UNSUPPORTED_ENCODING) {
    return "not a sound file that libsndfile reads";
  }
  std::string reason = sf_strerror(file);
  // libsndfile's messages end in a full stop; the line goes on after it.
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
    reason.pop_back();
  }
  return reason;
}

// While one is in scope, standard error goes nowhere. libsndfile's decoders may write there
// themselves (libmpg123 warns of a frame it cannot read), where a file that is not sound must
// give the program's one line and nothing else; libsndfile's own calls are made under one.
class QuietStandardError {
 public:
  QuietStandardError() : saved_(::dup(STDERR_FILENO)) {
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && nowhere >= 0) {
      ::dup2(nowhere, STDERR_FILENO);
    }
    if (nowhere >= 0) {
      ::close(nowhere);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;
  ~QuietStandardError() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_;
};

// Closes a descriptor of the program's own when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ > STDERR_FILENO) {
      ::close(descriptor_);
    }
  }
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

std::string read_samples(SNDFILE* file, const SF_INFO& info,
                         const std::function<void(double)>& start,
                         const std::function<bool(std::span<const float>)>& take) {
  if (info.samplerate <= 0 || info.channels <= 0) {
    return "not a sound file that libsndfile reads";
  }
  if (info.samplerate < LOWEST_SAMPLE_RATE || info.samplerate > HIGHEST_SAMPLE_RATE) {
    return "sample rate " + std::to_string(info.samplerate) + " Hz: the listener reads " +
           std::to_string(LOWEST_SAMPLE_RATE) + " to " + std::to_string(HIGHEST_SAMPLE_RATE) +
           " Hz";
  }
  start(info.samplerate);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
  std::vector<float> mono(static_cast<std::size_t>(BLOCK_FRAMES));
  for (;;) {
    // A read error past the start (a truncated or damaged file) ends the sound there.
    const sf_count_t count = [&] {
      const QuietStandardError quiet;
      return sf_readf_float(file, frames.data(), BLOCK_FRAMES);
    }();
    if (count <= 0) {
      return {};
    }
    const auto frame_count = static_cast<std::size_t>(count);
    for (std::size_t frame = 0; frame < frame_count; ++frame) {
      float sum = 0.0F;
      for (std::size_t channel = 0; channel < channels; ++channel) {
        sum += frames[frame * channels + channel];
      }
      mono[frame] = sum / static_cast<float>(channels);
    }
    if (!take(std::span<const float>(mono.data(), frame_count))) {
      return {};
    }
  }
}

// Reads the file libsndfile opened (none: it could not), then closes it.
std::string read_opened(SNDFILE* file, const SF_INFO& info,
                        const std::function<void(double)>& start,
                        const std::function<bool(std::span<const float>)>& take) {
  if (file == nullptr) {
    return libsndfile_reason(nullptr);
  }
  std::string error = read_samples(file, info, start, take);
  const QuietStandardError quiet;
  sf_close(file);
  return error;
}
}  // namespace

std::string read_sound_bytes(std::span<const char> bytes, const std::function<void(double)>& start,
                             const std::function<bool(std::span<const float>)>& take) {
  MemoryFile in_memory{bytes};
  SF_VIRTUAL_IO memory_io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
  SF_INFO info{};
  SNDFILE* file = [&] {
    const QuietStandardError quiet;
    return sf_open_virtual(&memory_io, SFM_READ, &info, &in_memory);
  }();
  return read_opened(file, info, start, take);
}

std::string read_sound_file(const std::string& path, const std::function<void(double)>& start,
                            const std::function<bool(std::span<const float>)>& take) {
  const Descriptor descriptor(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY));
  struct stat status {};
  if (descriptor.get() < 0 || fstat(descriptor.get(), &status) != 0) {
    return std::strerror(errno);
  }
  if (S_ISDIR(status.st_mode)) {
    return std::strerror(EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    std::vector<char> bytes;
    if (!read_all(descriptor.get(), bytes)) {
      return std::strerror(errno);
    }
    return read_sound_bytes(bytes, start, take);
  }
  SF_INFO info{};
  SNDFILE* file = [&] {
    const QuietStandardError quiet;
    return sf_open_fd(descriptor.get(), SFM_READ, &info, SF_FALSE);
  }();
  return read_opened(file, info, start, take);
}
