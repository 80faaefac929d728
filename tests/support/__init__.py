"""What the Python tests and the benchmarks share, a module a job: the binary under test and its
expected output (`program`, which also parses a test script's arguments), private sound servers
to play into (`private_pulse`, `private_pipewire`), recording them (`recording`, which holds the
one sample rate), reading the recordings (`analysis`), a process's CPU time and memory
(`usage`), a process frozen again and again on purpose (`freezing`); and for the listener: WAV
files (`wav`), its plain and strum lines read back and its live runs (`listener`), notes and
what is measured of their readings (`notes`), strums and the same of theirs (`strums`), a
room's and an input's conditions put on a note by sox (`conditions`), and the benchmarks' figures
(`figures`).

CTest puts tests/ on every test's module path (PYTHONPATH, in tests/CMakeLists.txt); bench/ puts
it on its own.
"""
