// The bookmarks of a Word template, read from the file itself.
//
// A template or document in the Office Open XML format (.dotx, .docx, .dotm, .docm) is a zip
// package of XML parts. Its bookmarks are the w:bookmarkStart elements of the main document part
// (the part that the package relationship "officeDocument" names, word/document.xml when the
// package names none); bookmarks in headers, footers or notes are not part of the document's
// list. Names are returned as Word lists them: each name once (Word does not tell names apart by
// case), in alphabetical order ignoring case, and without the hidden ones, whose names begin
// with "_" (_GoBack, _Toc...).
//
// The old binary format (.dot, .doc) cannot be read here: such a file raises an error that says
// so, like every other file that is no readable Word package.
#pragma once

#include <string>
#include <vector>

// The bookmark names of the template `fileName` (see above). EPlain with a German message when
// the file does not exist, cannot be read, is in the binary Word format, or is no Word package
// (no zip, no document part, a document part that is no well-formed XML).
std::vector<std::string> ReadWordBookmarks(const std::string& fileName);
