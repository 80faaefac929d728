"""What the Python tests and the benchmark share: the binary under test and its expected output
(`program`), private sound servers to play into (`private_pulse`, `private_pipewire`), reading
their recordings (`analysis`), a process's CPU time and memory (`usage`), and a process frozen
again and again on purpose (`freezing`).

A script in tests/ or bench/ puts tests/ on its module path and imports from here.
"""
