// The archive's two fixed files: one small stylesheet that every page links
// to, and the search page's script, which reads the forum's search data and
// shows what matches. Neither is needed to read or move about the archive.
#pragma once

// style.css at the archive's top.
extern const char HTML_STYLESHEET[];
// search.js at the archive's top.
extern const char HTML_SEARCH_SCRIPT[];
