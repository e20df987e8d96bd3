# The shipped files in PDT_DIST_DIR are stripped (of the compilers' .comment
# too, as Debian strips); their debug information goes
# beside them into PDT_DIST_DIR/debug/<file>.debug, and each stripped file names
# its debug file in a .gnu_debuglink section (basename and CRC), so that gdb
# or addr2line symbolise a crash address once the .debug file is put beside
# the binary (README.md, "Release").
#
# Runs after the targets' own install(TARGETS) rules and works from the build
# tree's file, so an install that found the copy up to date still ends with a
# stripped file and a full debug file. The stripped file is made under a
# temporary name and renamed over the shipped one, never written in place: a
# shipped pdt that is running (a service, a watch) keeps its old file, and an
# install over it cannot fail with "Text file busy". Sanitizer builds ship
# nothing.
# Everything that lands in PDT_DIST_DIR, the Wine bench's helpers included.
set(PDT_SHIPPED_TARGETS PDT pdthost pdt pdtbridge pdtptyadapter64 pdtptyadapter32 pty_echo_peer)

if(PDT_SANITIZE)
  return()
endif()
if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
  message(WARNING "objcopy or strip not found: dist/ gets unstripped files")
  return()
endif()

# objcopy and strip write a PE file's header anew with the time of day, or
# SOURCE_DATE_EPOCH when set: 0, as the link leaves it (no link time), so that
# the shipped Windows files are the same bytes at every install.
set(pdt_no_time)
if(WIN32)
  set(pdt_no_time "\"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=0")
endif()

foreach(target ${PDT_SHIPPED_TARGETS})
  if(NOT TARGET ${target})
    continue()
  endif()
  install(CODE "
    set(built \"$<TARGET_FILE:${target}>\")
    set(name \"$<TARGET_FILE_NAME:${target}>\")
    set(shipped \"\$ENV{DESTDIR}${PDT_DIST_DIR}/\${name}\")
    set(debug \"\$ENV{DESTDIR}${PDT_DIST_DIR}/debug/\${name}.debug\")
    set(fresh \"\${shipped}.new\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${PDT_DIST_DIR}/debug\")
    message(STATUS \"Stripping: \${shipped} (debug information: \${debug})\")
    execute_process(COMMAND ${pdt_no_time} \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${built}\" \"\${debug}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE \"\${fresh}\")
    execute_process(COMMAND ${pdt_no_time} \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment
                            -o \"\${fresh}\" \"\${built}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${pdt_no_time} \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=\${debug}\" \"\${fresh}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME \"\${fresh}\" \"\${shipped}\")
  ")
endforeach()
