// Identity of one service request as the service callback sees it.
#pragma once
#include <cstdint>

typedef struct rmw_request_id_s {
  // The GUID of the requesting client (its reply reader or request writer).
  int8_t writer_guid[16];
  int64_t sequence_number;
} rmw_request_id_t;
