# Settings of the product shared by several modules: the maker's addresses
# and signature, the release the manual describes.
add_library(qva_product INTERFACE)
target_include_directories(qva_product INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src/product)
