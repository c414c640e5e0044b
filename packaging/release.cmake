# SPDX-License-Identifier: MIT
# The changelog's first entry is the release being built: its version must be
# the project's, and its date is the one the manual pages and the metainfo
# give (RELEASE_DATE, as 2026-12-31).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog begins with \"${changelog_top}\": its first entry must be "
                      "${PROJECT_NAME} (${PROJECT_VERSION}), the version project() gives")
endif()
# The entry's trailer line: " -- Name <address>  Thu, 31 Dec 2026 08:00:00 +0000".
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(release_day ${CMAKE_MATCH_1})
    set(release_month ${CMAKE_MATCH_2})
    set(release_year ${CMAKE_MATCH_3})
    break()
  endif()
endforeach()
if(NOT release_year)
  message(FATAL_ERROR "packaging/changelog: the first entry has no trailer line with its date")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${release_month} month_index)
math(EXPR release_month "${month_index} + 1")
if(release_month LESS 10)
  set(release_month "0${release_month}")
endif()
if(release_day LESS 10 AND NOT release_day MATCHES "^0")
  set(release_day "0${release_day}")
endif()
set(RELEASE_DATE "${release_year}-${release_month}-${release_day}")
