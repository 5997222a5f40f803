# cmake -DIN=<file> -DOUT=<header> -P TarnuImageHash.cmake: writes the file's hash into a header
# that the embedding source includes, so that a compiler cache sees a new image as a new source
# (it hashes included headers, not files that the assembler reads with .incbin).
file(SHA256 "${IN}" hash)
file(WRITE "${OUT}.new" "// kernel image ${hash}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
