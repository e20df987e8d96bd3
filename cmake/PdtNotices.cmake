# The licence and the notices of the works of others that the shipped files
# carry (scripts/notices.py), for each preset's kind of package: windows,
# linux or web. Included early; the top-level CMakeLists.txt calls
# pdt_ship_notices() once the targets exist.
#
# - pdt_add_notices(VAR): a rule in the current folder that writes
#   THIRD-PARTY-NOTICES there (VAR: its path), rebuilt when the script or a
#   third_party/ source changes.
# - pdt_ship_notices(): LICENSE and THIRD-PARTY-NOTICES into PDT_DIST_DIR
#   (the web build installs its own beside the module, web/CMakeLists.txt),
#   the link map of every shipped file (build/<preset>/link-maps/<target>.map;
#   for the web module the list of the files its link read)
#   and the test third_party_notices: every library such a file links,
#   statically or not, must be named in the notices. Sanitizer builds ship
#   nothing and link the sanitizers' runtimes: none of this there.
if(EMSCRIPTEN)
  set(PDT_NOTICES_KIND web)
  set(PDT_NOTICES_TARGETS pdt_web_module)
elseif(WIN32)
  set(PDT_NOTICES_KIND windows)
  set(PDT_NOTICES_TARGETS PDT pdthost pdt pdtbridge)
else()
  set(PDT_NOTICES_KIND linux)
  # The Debian package holds pdt and the pty adapters (the integrator guide's
  # recipe for a host under Wine).
  set(PDT_NOTICES_TARGETS pdt pdtptyadapter64 pdtptyadapter32)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(pdt_add_notices var)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES)
  add_custom_command(OUTPUT ${out}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/notices.py write
            ${PDT_NOTICES_KIND} ${out}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/notices.py
            ${PROJECT_SOURCE_DIR}/third_party/cpp-httplib/VERSION
            ${PROJECT_SOURCE_DIR}/third_party/libxlsxwriter/VERSION
    COMMENT "The notices of the works of others in the ${PDT_NOTICES_KIND} packages"
    VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(pdt_ship_notices)
  if(PDT_SANITIZE)
    return()
  endif()
  if(NOT EMSCRIPTEN)
    pdt_add_notices(notices)
    add_custom_target(pdt_notices ALL DEPENDS ${notices})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${notices} DESTINATION ${PDT_DIST_DIR})
  endif()
  set(maps)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/link-maps)
  foreach(target ${PDT_NOTICES_TARGETS})
    if(TARGET ${target})
      set(map ${CMAKE_BINARY_DIR}/link-maps/${target}.map)
      if(EMSCRIPTEN)
        # emcc drops every flag that starts with -M or --M: wasm-ld's --trace
        # (each file read, one a line) goes to the map through the launcher.
        target_link_options(${target} PRIVATE "LINKER:--trace")
        get_target_property(launcher ${target} CXX_LINKER_LAUNCHER)
        if(NOT launcher)
          set(launcher)
        endif()
        set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
          sh ${PROJECT_SOURCE_DIR}/cmake/stdout-to.sh ${map} ${launcher})
      else()
        target_link_options(${target} PRIVATE "LINKER:--Map=${map}")
      endif()
      list(APPEND maps ${map})
    endif()
  endforeach()
  if(PDT_BUILD_TESTS AND maps)
    add_test(NAME third_party_notices
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/notices.py check
              ${PDT_NOTICES_KIND} --build-dir ${CMAKE_BINARY_DIR} ${maps})
  endif()
endfunction()
