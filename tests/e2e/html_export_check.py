"""Reads an HTML archive back with an independent parser.

Usage: html_export_check.py ARCHIVE

Every page must parse under html5lib in strict mode (any parse error fails
it); every link inside the archive must reach a file, and its fragment an
element with that id there; no page may hold a script but the search page's
two, an event handler attribute, or a link whose scheme runs script.
"""
import os
import sys
import urllib.parse

import html5lib

def main():
    root = os.path.abspath(sys.argv[1])
    problems = []
    ids = {}
    links = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(".html"):
                continue
            path = os.path.join(folder, name)
            parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
            try:
                with open(path, "rb") as page:
                    tree = parser.parse(page.read(), transport_encoding="utf-8")
            except Exception as error:
                problems.append("%s: not valid HTML: %s" % (path, error))
                continue
            ids[path] = set()
            for element in tree.iter():
                for attribute, value in element.attrib.items():
                    if attribute.lower().startswith("on"):
                        problems.append("%s: event handler %s" % (path, attribute))
                if "id" in element.attrib:
                    ids[path].add(element.attrib["id"])
                if element.tag == "script":
                    if name != "search.html" or element.attrib.get("src") not in (
                            "search-data.js", "../search.js"):
                        problems.append("%s: a script" % path)
                for attribute in ("href", "src"):
                    if attribute in element.attrib:
                        links.append((path, element.attrib[attribute]))
    for page, target in links:
        parts = urllib.parse.urlsplit(target)
        if parts.scheme or parts.netloc:
            problems.append("%s: a link out of the archive: %s" % (page, target))
            continue
        path = page if not parts.path else os.path.normpath(
            os.path.join(os.path.dirname(page), parts.path))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            problems.append("%s: %s reaches no file" % (page, target))
        elif parts.fragment and parts.fragment not in ids.get(path, set()):
            problems.append("%s: %s reaches no anchor" % (page, target))
    for problem in problems[:50]:
        print(problem)
    print("%d pages, %d links, %d problems" % (len(ids), len(links), len(problems)))
    return 1 if problems or not ids else 0

if __name__ == "__main__":
    sys.exit(main())
