# Update package reader: zip directory, path checks, DEFLATE and CRC-32.
qvu_module(zip DEPS qvsuite_sys qv_json ORACLES ZLIB::ZLIB)

# The decoder and the reader under libFuzzer (fuzz tree): no crash, no
# sanitizer report, no output past the declared size, and every stream zlib
# unpacks unpacks here to the same bytes.
qv_add_fuzz(qvu_inflate_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/zip/fuzz/inflate_fuzz.cpp
  LIBS qvu_zip ZLIB::ZLIB
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/zip/fuzz/seeds-inflate
  SECONDS 30)
qv_add_fuzz(qvu_zip_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/zip/fuzz/zip_fuzz.cpp
  LIBS qvu_zip
  SEEDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/zip/fuzz/seeds-zip
  SECONDS 30)
