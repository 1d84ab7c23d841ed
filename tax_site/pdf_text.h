#pragma once
// The text a reader sees on a PDF's pages, for checking an invoice's number, buyer and total.
#include <string>

namespace vantora::tax_site {

// UTF-8 text drawn by the pages' content streams (and the forms they draw), in drawing order: text
// on one line stays together, a new line or text block starts a new line. Compressed streams
// (FlateDecode) and object streams are read; strings go through their font's ToUnicode table when
// it has one. Metadata, annotations and anything not drawn are left out. Never throws: what cannot
// be read gives no text.
std::string pdf_visible_text(const std::string& pdf_bytes);

}  // namespace vantora::tax_site
