// One message file as a forum of the HTML archive: the exports' shared
// reading (export_reading.h) with the subject threads under the profile's
// sort, the messages placed as processing places them (nothing aged or
// deleted but the earlier copies of a duplicate), and the pages written
// from the records of that reading, each body read back by its offset and
// length when its thread's page is made. The file itself is never changed.
#pragma once

#include <cstdint>
#include <string>

#include "export/html_pages.h"

struct HostInput;

struct HtmlExportCounts {
  long messages = 0;
  long threads = 0;
  long duplicates = 0;  // earlier copies left out
  long unreadable = 0;  // texts whose header the reader could not index, shown as they stand
};

// Exports the open file `input` (its full DOS path in `path`) into the
// archive as the forum `name` in the folder `folder`, its threads in the
// order of `sort` (a SORT_ value). 0 when the whole forum went out; 1 when
// the file could not be read or a page not written (reported here).
int export_html_forum(HostInput* input, const std::string& path, int16_t sort,
                      const std::string& name, const std::string& folder, HtmlArchive* archive,
                      HtmlForumSummary* summary, HtmlExportCounts* counts);
