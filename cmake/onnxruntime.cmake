# Fetches ONNX Runtime's shared library for x86-64 Linux from the npm package
# onnxruntime-node into a cache folder shared by the build trees. Benchmark only:
# the peer of the inference engine's benchmark. Run as a script:
#   cmake -DCACHE_DIR=<folder> -DNPM=<npm program> -DSTAMP=<file> -P onnxruntime.cmake
# (see npm_files.cmake); leaves <folder>/libonnxruntime.so.1.
set(what "ONNX Runtime")
set(package "onnxruntime-node@1.22.0")
set(files
  "bin/napi-v6/linux/x64/libonnxruntime.so.1" "08cf3bf4218f0e816c2a534e960d85221274cb319569bdf1136b29da7065b015")
include(${CMAKE_CURRENT_LIST_DIR}/npm_files.cmake)
