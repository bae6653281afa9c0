# A static libtiff (the Windows build's) does not name the codec libraries it
# was built with; its imported target gets them here, once for the whole tree.
find_package(TIFF REQUIRED)
if(TIFF_LIBRARY_RELEASE MATCHES "\\.a$" OR TIFF_LIBRARY MATCHES "\\.a$")
  find_package(ZLIB REQUIRED)
  find_package(JPEG REQUIRED)
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES JPEG::JPEG ZLIB::ZLIB)
endif()
