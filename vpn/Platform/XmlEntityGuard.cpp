// XmlEntityGuard: the SAX callbacks that stop a parse at an internal DTD subset or an entity.
// Part of vpn/Platform.
#include "XmlEntityGuard.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

namespace vxplatform {
namespace {

// True (and the parse stopped) when the declaration just read opens an internal subset: libxml2
// calls this with the input right after the declaration's identifiers and blanks.
bool stopAtInternalSubset(void* ctx)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt == nullptr || ctxt->input == nullptr || ctxt->input->cur == nullptr || *ctxt->input->cur != '[')
        return false;
    xmlStopParser(ctxt);
    return true;
}

void refuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
{
    (void)stopAtInternalSubset(ctx);
}

void refuseSubsetOfTree(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId)
{
    if (!stopAtInternalSubset(ctx)) xmlSAX2InternalSubset(ctx, name, externalId, systemId);
}

void refuseEntity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    if (ctx != nullptr) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

}  // namespace

void RefuseEntityDeclarations(xmlSAXHandler& sax, bool buildsTree)
{
    sax.internalSubset = buildsTree ? refuseSubsetOfTree : refuseSubset;
    sax.entityDecl = refuseEntity;
}

bool WasRefusedForEntities(const xmlParserCtxt& ctxt)
{
    // Only these callbacks stop a parse; libxml2 marks a stopped parse with this error alone.
    return ctxt.errNo == XML_ERR_USER_STOP;
}

}  // namespace vxplatform
