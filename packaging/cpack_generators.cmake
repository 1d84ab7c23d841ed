# Per-generator settings, read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_VANTORA_DEB_PREFIX}")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
