// XmlEntityGuard: the refusal of entity declarations, shared by every libxml2 parse of a
// document from outside. Part of vpn/Platform; used by the SAX parser of vpn/Common/Xml and the
// property-list reader.
#pragma once

#include <libxml/parser.h>

namespace vxplatform {

// Documents from outside (gateway replies, profiles, preference files, policy, property lists)
// declare no entities, and an internal entity is how a few kilobytes of text expand to gigabytes
// within libxml2's own limits. With these callbacks installed, a document type declaration with
// an internal subset (where every entity of a document that loads no external DTD is declared)
// or an entity declaration stops the parse before anything of it is read; a declaration without
// a subset (<!DOCTYPE plist PUBLIC "..." "...">) passes. buildsTree: the handler builds a libxml2
// tree, so an accepted declaration is handed on to the tree builder.
void RefuseEntityDeclarations(xmlSAXHandler& sax, bool buildsTree);

// True when the parse of ctxt was stopped by that refusal.
bool WasRefusedForEntities(const xmlParserCtxt& ctxt);

}  // namespace vxplatform
