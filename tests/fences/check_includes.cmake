# SPDX-License-Identifier: GPL-3.0-or-later
# The layering fence on what each target's own sources write: every #include "..." names a
# header of the target itself or one that the map lets it use. A private link gives a
# target's sources any header it likes, which the fence builds (on what a target gives its
# users) cannot see. Run with -DMAP=<file> that sets FENCE_TARGETS and, per target T,
# T_SOURCES (absolute), T_OWN (its headers, from the source folder) and T_MAY (headers or
# folders, "folder/*" for the headers directly in a folder).
cmake_minimum_required(VERSION 3.25)
include(${MAP})

set(problems "")
foreach(target ${FENCE_TARGETS})
    foreach(source ${${target}_SOURCES})
        file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        get_filename_component(folder ${source} DIRECTORY)
        file(RELATIVE_PATH folder ${FENCE_ROOT} ${folder})
        file(RELATIVE_PATH shown ${FENCE_ROOT} ${source})
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
            # A bare name is a header beside the source.
            if(NOT header MATCHES "/")
                set(header "${folder}/${header}")
            endif()
            if(header MATCHES "\\.moc$")
                continue()
            endif()
            set(allowed FALSE)
            if(header IN_LIST ${target}_OWN)
                set(allowed TRUE)
            endif()
            get_filename_component(headerFolder ${header} DIRECTORY)
            foreach(may ${${target}_MAY})
                if(may STREQUAL header OR may STREQUAL "${headerFolder}/*")
                    set(allowed TRUE)
                endif()
            endforeach()
            if(NOT allowed)
                string(APPEND problems "${target}: ${shown} includes ${header}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(problems)
    message(FATAL_ERROR "includes the map does not allow:\n${problems}")
endif()
list(LENGTH FENCE_TARGETS count)
message(STATUS "the includes of ${count} targets keep to the map")
