// The mesh event package ("content" documents, version 2): the meshes of a
// conference, each with its mesh id, an optional gateway and its foci, all
// of them ("full") or those added, updated or removed ("partial"). The focus
// writes it into notifies; the endpoint's membership reads it into mesh
// records.
//
// The records and their operations (prefix KelMeshPkg) are generated from
// Schema/KelMeshPackage.xsd into "Kel/Cmcp/KelMeshPackageSchema.h". Absent
// repeated members (no mesh, a mesh without foci, a focus without contact
// URIs) read as null, not as empty vectors.
//
// A status or event text outside its list fails the whole document, so a
// reader never branches on a value that no text gave. CheckVersion requires
// the optional version attribute to be present and 2; the focus writes none,
// and reading accepts any version or none.
#ifndef KEL_CMCP_KELMESHPACKAGE_H
#define KEL_CMCP_KELMESHPACKAGE_H

#include "Kel/Cmcp/KelMeshPackageSchema.h"

// Indexes of the status and event texts.
inline constexpr KelMeshPkgMeshPackageStatus kelMeshPkgStatusFull = 0;
inline constexpr KelMeshPkgMeshPackageStatus kelMeshPkgStatusPartial = 1;
inline constexpr KelMeshPkgMeshEvent kelMeshPkgMeshEventRemove = 0;
inline constexpr KelMeshPkgMeshEvent kelMeshPkgMeshEventAdd = 1;
inline constexpr KelMeshPkgMeshEvent kelMeshPkgMeshEventUpdate = 2;
inline constexpr KelMeshPkgFocusEvent kelMeshPkgFocusEventLeave = 0;
inline constexpr KelMeshPkgFocusEvent kelMeshPkgFocusEventJoin = 1;

#endif
