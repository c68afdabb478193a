# The pages may connect only to https://*.<firm domain> and
# https://*.<service domain>: a service host outside both would build a program
# whose every call to the service fails. Refuse that at configure time.

# Sets `out` to an empty string when `host` is usable with the two domains,
# else to the reason it is not.
function(volcet_service_host_problem out host firm_domain service_domain)
  set(problem "")
  if(NOT host STREQUAL "")
    string(TOLOWER "${host}" host_lc)
    string(TOLOWER "${firm_domain}" firm_lc)
    string(TOLOWER "${service_domain}" service_lc)
    if(NOT host_lc MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
      set(problem "VOLCET_SERVICE_HOST \"${host}\" is not a plain host name (no scheme, port or path)")
    else()
      set(inside FALSE)
      foreach(domain IN ITEMS "${firm_lc}" "${service_lc}")
        if(NOT domain STREQUAL "")
          string(LENGTH "${domain}" domain_length)
          string(LENGTH "${host_lc}" host_length)
          math(EXPR start "${host_length} - ${domain_length} - 1")
          if(start GREATER 0)
            string(SUBSTRING "${host_lc}" ${start} -1 tail)
            if(tail STREQUAL ".${domain}")
              set(inside TRUE)
            endif()
          endif()
        endif()
      endforeach()
      if(NOT inside)
        string(CONCAT problem "VOLCET_SERVICE_HOST \"${host}\" is not a sub-domain of VOLCET_FIRM_DOMAIN "
                      "\"${firm_domain}\" or VOLCET_SERVICE_DOMAIN \"${service_domain}\", the only domains "
                      "the pages may connect to")
      endif()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

function(volcet_check_service_host host firm_domain service_domain)
  volcet_service_host_problem(problem "${host}" "${firm_domain}" "${service_domain}")
  if(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endfunction()
