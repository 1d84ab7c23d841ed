#pragma once
// Invoice PDFs as the replica serves them, and the pieces to write other PDFs for tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantora::taxsite {

// A stream object: the dictionary's own entries, then the data, compressed unless asked not to.
std::string pdf_stream(const std::string& dict, const std::string& data, bool compress = true);
// A whole file of these objects, numbered from 1 (the first is the catalogue), with its
// cross-reference table; trailer_extra adds trailer entries (" /Info 9 0 R").
std::string pdf_of(const std::vector<std::string>& objects, const std::string& trailer_extra = "");

// A subset font as invoice writers embed it: two-byte glyph codes in no order a reader could guess,
// their text only in the ToUnicode table (digits as one range, every other character by itself).
class SubsetFont {
  public:
    // The text as a hex string of this font's codes.
    std::string hex(const std::string& utf8);
    // The ToUnicode table for every code handed out so far.
    std::string to_unicode() const;

  private:
    std::map<std::uint32_t, std::uint32_t> codes_;
};

enum class PdfFont {
    plain,   // text in a standard font, uncompressed
    subset,  // a compressed page drawn in a subset font, as the tax bureau's PDFs are
};

// A one-page PDF that names the invoice, and its buyer and total when given.
std::string make_invoice_pdf(const std::string& invoice_number, const std::string& buyer = {},
                             const std::string& total = {}, PdfFont font = PdfFont::plain);

}  // namespace vantora::taxsite
