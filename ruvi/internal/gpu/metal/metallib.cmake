# Writes the precompiled shader library the program carries and the digest of the
# shader text it was built from (gpu::SourceSum: SHA-256 of the text with CR LF as LF).
# Here the library is the Metal stand-in's own format (standin/Metal/Metal.h); a build
# for the platform writes a library compiled by the Metal compiler instead.
#   cmake -DSRC=shader.metal -DLIB=<out.metallib> -DSUM=<out.sum> -P metallib.cmake
file(READ "${SRC}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(SHA256 sum "${text}")
file(WRITE "${LIB}.new" "ZRMTLLIB 1\n${sum}\n")
file(WRITE "${SUM}.new" "${sum}")
file(COPY_FILE "${LIB}.new" "${LIB}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${SUM}.new" "${SUM}" ONLY_IF_DIFFERENT)
