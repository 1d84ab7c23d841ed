/*
 * Checks that pdf_visible_text returns the text a page really draws, leaves out numbers hidden
 * elsewhere in the file, and does not throw on damaged input. The PDFs are put together by hand:
 * each case encodes its text with a SubsetFont, and invoice_pdf wraps the content and that font's
 * ToUnicode map into a document with fixed object numbers. The text must be encoded before
 * invoice_pdf is called with the same font object, because the map is taken from it there. The
 * extracted text then also goes through lone_invoice_number_in, so extraction and number search
 * are tested together.
 */
#include "tax_site/pdf_text.h"
#include "tax_site/flows/invoice_data.h"
#include "tools/taxsite/invoice_pdf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vantora::tax_site {
namespace {

const std::string NUMBER = "26342000002239653841";

using taxsite::pdf_of;
using taxsite::pdf_stream;
using taxsite::SubsetFont;

// The references 6 and 7 must match the places of the descendant font and the map in invoice_pdf.
// With Identity-H the page holds glyph codes, so the ToUnicode map is what leads back to
// characters.
const std::string FONT_DICT =
    "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+SimSun /Encoding /Identity-H "
    "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>";
const std::string CID_FONT = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+SimSun >>";

// Page 3, content 4, font 5 (with 6 and 7): the layout of a typical issued invoice.
std::string invoice_pdf(SubsetFont& font, const std::string& content,
                        const std::string& font_dict = FONT_DICT, const std::vector<std::string>& extra = {},
                        const std::string& trailer_extra = "") {
    // An object's number is its place in this list plus one: the catalog is 1 and the ToUnicode
    // map is 7. The first entry of extra therefore becomes 8, which is what the page's /X1 refers
    // to.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        // One object over two lines, not two objects. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 396] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> /XObject << /X1 8 0 R >> >> >>",
        pdf_stream("", content),
        font_dict,
        CID_FONT,
        pdf_stream("", font.to_unicode()),
    };
    objects.insert(objects.end(), extra.begin(), extra.end());
    return pdf_of(objects, trailer_extra);
}

TEST(PdfVisibleText, ReadsWhatThePagesDrawAndNothingElse) {
    struct Case {
        const char* what;
        std::string pdf;
        std::vector<std::string> shown;  // each found in the text
        std::string number;              // the lone 20-digit number of the text
    };
    std::vector<Case> cases;
    {
        // Each case has its own font object, so its map is not mixed with text encoded for another
        // case.
        SubsetFont f;
        const std::string content = "BT /F1 9 Tf 1 0 0 1 400 360 Tm " + f.hex("发票号码：") + " Tj " +
                                    f.hex(NUMBER) + " Tj ET\nBT /F1 9 Tf 1 0 0 1 40 300 Tm " +
                                    f.hex("名称：测试购方甲") + " Tj ET\nBT /F1 9 Tf 1 0 0 1 400 120 Tm " +
                                    f.hex("（小写）¥51.85") + " Tj ET\n";
        // Nobody sees the metadata's number, the annotation's or the one in an unused stream.
        const std::vector<std::string> unseen = {
            "<< /Subtype /XML /Type /Metadata /Length 40 >>\nstream\n<x:fphm>90000000000000000001</x:fphm>\n"
            "endstream",
            "<< /Producer (90000000000000000002) /Title (Invoice 90000000000000000003) >>",
            "<< /Type /Annot /Subtype /Text /Contents (90000000000000000004) >>",
        };
        // The second unseen entry is object 9, so the trailer's /Info points at the dictionary
        // with the producer and the title.
        cases.push_back({"compressed page, composite subset font, metadata and annotations with numbers",
                         invoice_pdf(f, content, FONT_DICT, unseen, " /Info 9 0 R"),
                         {"发票号码：" + NUMBER, "测试购方甲", "¥51.85"},
                         NUMBER});
    }
    {
        SubsetFont f;
        std::string pieces;
        // In a TJ array numbers are thousandths of the font size, and a negative one widens the
        // gap: -12 at size 9 moves the next digit by 0.108 units, far too little to count as a
        // space.
        for (char digit : NUMBER) pieces += f.hex(std::string(1, digit)) + " -12 ";
        const std::string content = "BT /F1 9 Tf 400 360 Td [" + pieces + "] TJ 0 -20 Td " +
                                    f.hex("开票日期：2026年12月21日") + " Tj ET\n";
        cases.push_back({"digits placed one by one with kerning; the date on the next line stays apart",
                         invoice_pdf(f, content),
                         {NUMBER, "2026年12月21日"},
                         NUMBER});
    }
    {
        SubsetFont f;
        const std::string form_content = "BT /F1 9 Tf 400 360 Td " + f.hex(NUMBER) + " Tj ET";
        // The page itself draws no text; it only invokes /X1, so the number appears only if the
        // reader follows the form.
        const std::string content = "q 1 0 0 1 0 0 cm /X1 Do Q\n";
        const std::string form = pdf_stream(
            "/Type /XObject /Subtype /Form /BBox [0 0 595 396] /Resources << /Font << /F1 5 0 R >> >>",
            form_content);
        // The font dictionary itself sits in a compressed object stream.
        const std::string packed = "5 0 " + FONT_DICT;
        const std::string objstm = pdf_stream("/Type /ObjStm /N 1 /First 4", packed);
        std::string pdf =
            invoice_pdf(f, content, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", {form, objstm});
        // Drop the direct font object, as a writer with object streams never writes it.
        const std::string direct =
            "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n";
        // The text must match what pdf_of writes character for character; if it were not found,
        // erase would throw and end the test.
        pdf.erase(pdf.find(direct), direct.size());
        cases.push_back({"text inside a form, its font in an object stream", pdf, {NUMBER}, NUMBER});
    }
    {
        SubsetFont f;
        const std::string content = "BT /F1 9 Tf 400 360 Td " + f.hex(NUMBER) + " Tj ET";
        cases.push_back(
            {"a composite font without ToUnicode gives no text, never its glyph codes",
             invoice_pdf(f, content,
                         "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [6 0 R] "
                         ">>"),
             {},
             ""});
    }
    cases.push_back({"the test site's PDF in a subset font",
                     taxsite::make_invoice_pdf(NUMBER, "测试购方甲", "51.85", taxsite::PdfFont::subset),
                     {NUMBER, "测试购方甲", "¥51.85"},
                     NUMBER});
    cases.push_back({"the test site's plain PDF",
                     taxsite::make_invoice_pdf(NUMBER, "测试购方甲", "51.85"),
                     {NUMBER, "测试购方甲", "51.85"},
                     NUMBER});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = pdf_visible_text(c.pdf);
        for (const auto& piece : c.shown)
            EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
        EXPECT_EQ(flows::lone_invoice_number_in(text), c.number) << text;
        // An empty list means that the page must yield nothing but spaces and line breaks, so
        // leaked glyph codes fail here.
        if (c.shown.empty()) {
            EXPECT_EQ(text.find_first_not_of(" \n"), std::string::npos) << text;
        }
    }
}

TEST(PdfVisibleText, DamagedOrHostileFilesGiveWhatCanBeReadAndNeverThrow) {
    SubsetFont f;
    const std::string whole = invoice_pdf(f, "BT /F1 9 Tf 400 360 Td " + f.hex(NUMBER) + " Tj ET");
    // A hundred thousand open brackets would exhaust the stack of a parser that recurses once per
    // level without a limit.
    const std::string nested =
        pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                pdf_stream("", std::string(100000, '[') + " (x) Tj", false)});
    // The page tree's only child is the tree node itself, so a walk that did not notice the repeat
    // would not end.
    const std::string looped =
        pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] >>"});
    // The other inputs are an empty file, a bare header, half a document, a stream whose stated
    // length runs far past the end, and 5000 strings opened but not closed.
    for (const std::string& pdf :
         {std::string(), std::string("%PDF-1.7\n"), whole.substr(0, whole.size() / 2), nested, looped,
          std::string("1 0 obj << /Length 999999 >> stream\nxx"), std::string(5000, '(')}) {
        EXPECT_NO_THROW(pdf_visible_text(pdf));
    }
    // Shows that the document is readable when complete, so the truncated half above is damaged by
    // the cut alone.
    EXPECT_NE(pdf_visible_text(whole).find(NUMBER), std::string::npos);
}

}  // namespace
}  // namespace vantora::tax_site
