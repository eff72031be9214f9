# SPDX-License-Identifier: MIT
# Writes the released entries of CHANGELOG.md as the changelog of a Debian
# package (debian/changelog: see cmake/documents.cmake):
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=name
#         -DMAINTAINER="Name <address>" -P debian_changelog.cmake
# Each "## VERSION (YYYY-MM-DD)" heading opens an entry, signed by MAINTAINER
# at midnight UTC on that day. Each bullet or paragraph becomes an item; a
# "###" heading becomes an item of its own, holding the items below it as
# subitems. Code is quoted in double quotes. What comes before the first entry is the
# Markdown file's own introduction and is left out, and so is an "## Unreleased"
# section above it: no released version holds those changes yet.
cmake_minimum_required(VERSION 3.20)

foreach(required INPUT OUTPUT PACKAGE MAINTAINER)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "debian_changelog.cmake needs -D${required}=...")
  endif()
endforeach()

# "Tue, 22 Dec 2026 00:00:00 +0000" for year, month and day.
function(rfc2822_midnight year month day out)
  math(EXPR month "${month}")  # no leading zero
  math(EXPR day "${day}")
  # The day of the week by Sakamoto's method, 0 for Sunday.
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET month_offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

file(READ "${INPUT}" text)
# One list element a line; semicolons would split lines, so they stand aside.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REGEX REPLACE "`([^`]*)`" "\"\\1\"" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(result "")
set(trailer "")
set(in_section FALSE)  # below a "###" heading
set(continuing FALSE)  # the line before belongs to the same item
foreach(line IN LISTS lines)
  if(in_section)
    set(item "    - ")
  else()
    set(item "  * ")
  endif()
  string(REGEX REPLACE "." " " continuation "${item}")
  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    set(version ${CMAKE_MATCH_1})
    rfc2822_midnight(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
    string(APPEND result "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${date}\n\n")
    set(in_section FALSE)
    set(continuing FALSE)
  elseif(line STREQUAL "## Unreleased" AND NOT trailer)
    # Left out with the introduction.
  elseif(line MATCHES "^##( |$)")
    message(FATAL_ERROR "${INPUT}: not a \"## VERSION (YYYY-MM-DD)\" heading: ${line}")
  elseif(NOT trailer)
    # The introduction, before the first entry.
  elseif(line STREQUAL "")
    set(continuing FALSE)
  elseif(line MATCHES "^### (.*)$")
    string(APPEND result "  * ${CMAKE_MATCH_1}:\n")
    set(in_section TRUE)
    set(continuing FALSE)
  elseif(line MATCHES "^- (.*)$")
    string(APPEND result "${item}${CMAKE_MATCH_1}\n")
    set(continuing TRUE)
  else()
    string(STRIP "${line}" line)
    if(continuing)
      string(APPEND result "${continuation}${line}\n")
    else()
      string(APPEND result "${item}${line}\n")
      set(continuing TRUE)
    endif()
  endif()
endforeach()
if(NOT trailer)
  message(FATAL_ERROR "${INPUT} has no \"## VERSION (YYYY-MM-DD)\" entry")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
string(APPEND result "${trailer}")
string(REPLACE "<semicolon>" ";" result "${result}")
file(WRITE "${OUTPUT}" "${result}")
