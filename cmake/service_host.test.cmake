cmake_minimum_required(VERSION 3.25)
# cmake -P cmake/service_host.test.cmake: the service host must sit under one
# of the two domains the pages may connect to.
include(${CMAKE_CURRENT_LIST_DIR}/service_host.cmake)

set(firm volcetmedia.com)
set(service volcetmedia.app)
# host | expected: ok or refused
set(cases
  "|ok"
  "time.volcetmedia.app|ok"
  "TIME.VolcetMedia.APP|ok"
  "api.eu.volcetmedia.com|ok"
  "volcetmedia.app|refused"
  "time.volcetmedia.org|refused"
  "time.notvolcetmedia.app|refused"
  "time.volcetmedia.app.evil.net|refused"
  "https://time.volcetmedia.app|refused"
  "time.volcetmedia.app:8443|refused"
  "time.volcetmedia.app/api|refused"
  "time..volcetmedia.app|refused"
  ".volcetmedia.app|refused"
  "time volcetmedia.app|refused"
)
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 host)
  list(GET fields 1 expected)
  volcet_service_host_problem(problem "${host}" "${firm}" "${service}")
  if(problem)
    set(got refused)
  else()
    set(got ok)
  endif()
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "host \"${host}\": expected ${expected}, got ${got} ${problem}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# The message names the three settings.
volcet_service_host_problem(problem "time.example.net" "${firm}" "${service}")
foreach(setting VOLCET_SERVICE_HOST VOLCET_FIRM_DOMAIN VOLCET_SERVICE_DOMAIN)
  if(NOT problem MATCHES "${setting}")
    message(SEND_ERROR "the refusal does not name ${setting}: ${problem}")
  endif()
endforeach()
