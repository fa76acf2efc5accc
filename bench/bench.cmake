# Benchmarks and tools.
