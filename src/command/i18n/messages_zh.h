#pragma once
// The Chinese texts of the catalog, registered in groups (one per command family).

namespace i18n {

// Registers every Chinese text under the tag zh, group by group.
void registerChineseTexts();

}  // namespace i18n
