#pragma once
// What the fuzz targets share: the XML check of written page content, and a
// report that stops the run with the input and the output that broke a rule.

#include "app/CommonProc.h"
#include "jobs/LogLines.h"
#include "markup/HTMLPars.h"
#include "markup/UHTMLParsProc.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmfuzz {

[[noreturn]] inline void Fail(std::string_view rule, std::string_view input,
                              std::string_view output) {
    std::fprintf(stderr, "\n== %.*s\n-- input:\n%.*s\n-- output:\n%.*s\n",
                 static_cast<int>(rule.size()), rule.data(), static_cast<int>(input.size()),
                 input.data(), static_cast<int>(output.size()), output.data());
    std::abort();
}

// The log is process-wide and only a build clears it; every run would add to it.
inline void ForgetLog() {
    qm::LogLines().Clear();
}

inline void CollectIds(const xmlNode* node, std::vector<std::string>& ids) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
            if (std::string_view(reinterpret_cast<const char*>(attr->name)) != "id")
                continue;
            xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
            ids.emplace_back(value ? reinterpret_cast<const char*>(value) : "");
            xmlFree(value);
        }
        CollectIds(node->children, ids);
    }
}

struct TParsedContent {
    bool WellFormed = false;
    // libxml2 gives up on deeper nesting than it allows; that says nothing of the page.
    bool TooDeep = false;
    std::vector<std::string> Ids;
};

// Parses fragment as the content of a page's div, as the page template holds it.
inline TParsedContent ParseContent(std::string_view fragment) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>-</title>"
                      "</head><body><div>";
    doc += fragment;
    doc += "</div></body></html>";
    TParsedContent result;
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                            xmlFreeParserCtxt);
    if (!ctxt)
        std::abort();
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parsed(
        xmlCtxtReadMemory(ctxt.get(), doc.data(), static_cast<int>(doc.size()), nullptr, "utf-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                              XML_PARSE_HUGE),
        xmlFreeDoc);
    if (!parsed || !ctxt->wellFormed || !ctxt->nsWellFormed) {
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        result.TooDeep = error != nullptr && error->code == XML_ERR_INTERNAL_ERROR &&
                         error->message != nullptr &&
                         std::string_view(error->message).find("depth") != std::string_view::npos;
        return result;
    }
    result.WellFormed = true;
    CollectIds(xmlDocGetRootElement(parsed.get()), result.Ids);
    return result;
}

// The body of a working page as the page cutter hands it to the fixer: every
// tag inside the body rewritten by the page tag writer, text and comments kept.
inline std::string CollectedBody(std::string_view page) {
    qm::THTMLParser parser;
    parser.LoadDocument(qm::PrepareLines(page));
    parser.Parse();
    std::string body;
    bool inBody = false;
    for (const qm::THTMLItem& item : parser.Items()) {
        if (item.IsTag()) {
            const std::string name = qm::LowerAscii(item.Name());
            if (name == "body" || name == "/body")
                inBody = name == "body";
            else if (inBody)
                body += qm::WritePageTag(item, {});
        } else if (!inBody) {
            continue;
        } else if (item.IsText()) {
            body += item.View();
        } else if (item.IsComment()) {
            body += "<!--" + item.Text() + "-->";
        }
    }
    return body;
}

} // namespace qmfuzz
