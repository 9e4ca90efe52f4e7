// The JSON snapshot of a data record and its compact text.
#pragma once

#include <json/value.h>

#include <string>

#include "drelk_data.h"

namespace drelk_snapshot {

// Members of a full document: the value members and "AlertArray".
inline constexpr unsigned kMemberCount = 77;

// Assigns the value members (and "AlertArray" entries) from the record:
// every one when `shown` is null, else only those made from fields that
// differ from `shown`, the record the document already shows. Members that
// are not published, such as those a reader's lookup added, are left as
// they are.
void assign_members(Json::Value& document, const drelk_Data_t& record, const drelk_Data_t* shown);

// The document as one line of compact JSON: no white space between tokens,
// UTF-8 written as it is (no \u escapes), ended by a line feed.
std::string compact_text(const Json::Value& document);

}  // namespace drelk_snapshot
