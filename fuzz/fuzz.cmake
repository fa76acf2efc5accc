# libFuzzer targets (clang).
