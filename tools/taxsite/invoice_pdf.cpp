/*
 * Builds one-page invoice PDFs in memory as byte strings, without a PDF library; zlib does the
 * compression. The invoice number is cut to its digits, then one of two layouts writes the page's
 * drawing operators and lists the PDF objects. Streams are wrapped first, because the file writer
 * needs each object's final bytes to record where it starts. In the subset layout one font object
 * encodes all the text and afterwards supplies the table that maps its codes back to characters.
 */
#include "tools/taxsite/invoice_pdf.h"

#include <zlib.h>

#include <cstdio>

namespace vantora::taxsite {

namespace {

// The buffer starts at zlib's upper bound for this input; compress2 then sets size to the real
// length, and the resize drops the unused tail.
std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::vector<std::uint32_t> code_points(const std::string& utf8) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits. For E5 8F B7, extra is 2 and the mask 0x0F, so cp goes 0x5, 0x14F, 0x53F7.
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        out.push_back(cp);
        i += 1 + extra;
    }
    return out;
}

std::string hex4(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Parentheses delimit a PDF string and a backslash escapes, so each gets a backslash in front; a
// lone ")" in a buyer's name would otherwise end the string early.
std::string pdf_literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

std::string plain_invoice(const std::string& digits, const std::string& buyer, const std::string& total) {
    std::string content = "BT /F1 14 Tf 24 90 Td (Invoice " + digits + ") Tj ET\n";
    if (!buyer.empty()) content += "BT /F1 10 Tf 24 60 Td (" + pdf_literal(buyer) + ") Tj ET\n";
    if (!total.empty()) content += "BT /F1 10 Tf 24 40 Td (" + pdf_literal(total) + ") Tj ET\n";
    // References such as "4 0 R" are positions in this list counted from 1, so moving or inserting
    // an object means renumbering them.
    return pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        // One object over two lines, not two objects. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 160] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> >> >>",
        pdf_stream("", content, false),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    });
}

std::string subset_invoice(const std::string& digits, const std::string& buyer, const std::string& total) {
    // One font serves the whole page, and to_unicode() must come after the last hex() call, or
    // later characters would be missing from the table.
    SubsetFont font;
    std::string content =
        "BT /F1 9 Tf 1 0 0 1 400 360 Tm " + font.hex("发票号码：") + " Tj " + font.hex(digits) + " Tj ET\n";
    if (!buyer.empty()) content += "BT /F1 9 Tf 1 0 0 1 40 300 Tm " + font.hex("名称：" + buyer) + " Tj ET\n";
    if (!total.empty())
        content += "BT /F1 9 Tf 1 0 0 1 400 120 Tm " + font.hex("（小写）¥" + total) + " Tj ET\n";
    return pdf_of({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        // One object over two lines, not two objects. NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 396] /Contents 4 0 R /Resources << /Font << /F1 5 0 "
        "R >> >> >>",
        pdf_stream("", content),
        "<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+SimSun /Encoding /Identity-H /DescendantFonts [6 0 "
        "R] "
        "/ToUnicode 7 0 R >>",
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+SimSun >>",
        pdf_stream("", font.to_unicode()),
    });
}

}  // namespace

std::string pdf_stream(const std::string& dict, const std::string& data, bool compress) {
    // Length must count the bytes as stored, so the body is compressed before the dictionary is
    // written.
    const std::string body = compress ? deflated(data) : data;
    return "<< " + dict + (compress ? " /Filter /FlateDecode" : "") + " /Length " +
           std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream";
}

std::string pdf_of(const std::vector<std::string>& objects, const std::string& trailer_extra) {
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended; the first is 9, the length of the
        // header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // Entry 0 is the head of the free list, hence one entry more than there are objects.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        // Cross-reference entries have a fixed width of 20 bytes, counting the space before the
        // newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string SubsetFont::hex(const std::string& utf8) {
    std::string out = "<";
    for (std::uint32_t cp : code_points(utf8)) {
        std::uint32_t code;
        if (cp >= '0' && cp <= '9') {
            // Digits have fixed codes and never enter codes_: '7' becomes 0x0217.
            code = 0x0210 + (cp - '0');
        } else {
            // New characters get 0x0300, 0x0307, 0x030E and so on. For a known character emplace
            // changes nothing and returns the code it already has.
            const auto next = 0x0300 + static_cast<std::uint32_t>(codes_.size()) * 7;
            code = codes_.emplace(cp, next).first->second;
        }
        out += hex4(code);
    }
    return out + ">";
}

std::string SubsetFont::to_unicode() const {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
        "1 beginbfrange <0210> <0219> <0030> endbfrange\n" +
        std::to_string(codes_.size()) + " beginbfchar\n";
    for (const auto& [cp, code] : codes_) cmap += "<" + hex4(code) + "> <" + hex4(cp) + ">\n";
    return cmap + "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

std::string make_invoice_pdf(const std::string& invoice_number, const std::string& buyer,
                             const std::string& total, PdfFont font) {
    const std::string digits = digits_of(invoice_number);
    return font == PdfFont::subset ? subset_invoice(digits, buyer, total)
                                   : plain_invoice(digits, buyer, total);
}

}  // namespace vantora::taxsite
