# The project's one version, from project(... VERSION ...), made available to
# the code as the generated header pdt_version.h (PDT_VERSION_STRING and its
# parts) and to the Windows files as the VERSIONINFO body pdt_version_info.rc,
# which each file's own .rc includes after naming itself.
set(PDT_COPYRIGHT_YEARS 2026)
set(PDT_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pdt_version.h.in ${PDT_GENERATED_DIR}/pdt_version.h @ONLY)
if(WIN32)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version_info.rc.in
                 ${PDT_GENERATED_DIR}/pdt_version_info.rc @ONLY)
endif()
# Every target (the C, C++ and resource compilers alike) finds the header.
include_directories(${PDT_GENERATED_DIR})
