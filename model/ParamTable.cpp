/*
 * Checks the parameter table while compiling and answers lookups in it at run time. The
 * static_asserts turn a misplaced row, an unbalanced group, a repeated disk id or an impossible
 * range into a build error, so readers of the table need no such checks. The lookups walk the
 * table from the front and return pointers into it or views of the UI texts, with null, empty or 0
 * for no match.
 */
#include "model/ParamTable.h"

#include "model/UiStrings.h"

namespace tarnu {
namespace {

// paramRow() subscripts the table by index, so a misplaced row would hand out another parameter's
// data.
constexpr bool rowsInIndexOrder() {
  for (size_t i = 0; i < kParamTable.size(); ++i)
    if (kParamTable[i].index != static_cast<int32_t>(i)) return false;
  return true;
}
static_assert(rowsInIndexOrder());

// A group end closes the innermost open group and carries its disk id; groups do not nest here.
constexpr bool groupsBalanced() {
  // -1 means no group is open. Disk ids of groups are positive, so an end without a start fails
  // the comparison too.
  int32_t openId = -1;
  for (const ParamRow& row : kParamTable) {
    if (row.kind == ParamKind::GroupStart) {
      if (openId != -1) return false;
      openId = row.diskId;
    } else if (row.kind == ParamKind::GroupEnd) {
      if (row.diskId != openId) return false;
      openId = -1;
    }
  }
  return openId == -1;
}
static_assert(groupsBalanced());

// Project files find values by disk id, so no two value-holding rows may share one.
constexpr bool valueDiskIdsUnique() {
  for (size_t i = 0; i < kParamTable.size(); ++i) {
    if (!holdsValue(kParamTable[i])) continue;
    for (size_t j = i + 1; j < kParamTable.size(); ++j)
      if (holdsValue(kParamTable[j]) && kParamTable[j].diskId == kParamTable[i].diskId)
        return false;
  }
  return true;
}
static_assert(valueDiskIdsUnique());

// The default may lie outside the range the slider shows, as long as it is a valid value.
constexpr bool slidersConsistent() {
  for (const ParamRow& row : kParamTable) {
    if (row.kind != ParamKind::FloatSlider) continue;
    if (!(row.validMin <= row.sliderMin && row.sliderMin < row.sliderMax &&
          row.sliderMax <= row.validMax))
      return false;
    if (row.sliderDefault < row.validMin || row.sliderDefault > row.validMax) return false;
  }
  return true;
}
static_assert(slidersConsistent());

constexpr bool popupDefaultsInRange() {
  for (const ParamRow& row : kParamTable)
    if (row.kind == ParamKind::Popup && (row.popupDefault < 1 || row.popupDefault > row.itemCount))
      return false;
  return true;
}
static_assert(popupDefaultsInRange());

// A popup's item list names exactly the items of its enum.
constexpr bool popupItemListsMatchTheirCounts() {
  for (const ParamRow& row : kParamTable) {
    if (row.kind != ParamKind::Popup) continue;
    // Bars separate items, so two bars mean three items.
    int32_t items = 1;
    for (const char* c = kUiStrings[row.itemsString]; *c != '\0'; ++c) items += *c == '|';
    // An empty text would count as one item, hence the separate test.
    if (row.itemsString == kUiNone || items != row.itemCount) return false;
  }
  return true;
}
static_assert(popupItemListsMatchTheirCounts());

// Every row but the input layer is stored under a disk id, and every one that holds a value or
// opens a group has a name.
constexpr bool rowsStoredAndNamed() {
  for (const ParamRow& row : kParamTable) {
    if (row.index == kParamInputLayer) continue;
    if (row.diskId <= 0) return false;
    if (row.kind != ParamKind::GroupEnd && row.nameString == kUiNone) return false;
  }
  return true;
}
static_assert(rowsStoredAndNamed());

}  // namespace

const char* paramName(const ParamRow& row) { return uiString(row.nameString); }

const ParamRow* findParamByName(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const ParamRow& row : kParamTable)
    if (row.nameString != 0 && name == paramName(row)) return &row;
  return nullptr;
}

const ParamRow* findParamByDiskId(int32_t diskId) {
  for (const ParamRow& row : kParamTable)
    if (holdsValue(row) && row.diskId == diskId) return &row;
  return nullptr;
}

std::vector<std::string_view> popupItems(const ParamRow& row) {
  std::vector<std::string_view> items;
  if (row.kind != ParamKind::Popup) return items;
  std::string_view list = uiString(row.itemsString);
  for (;;) {
    const size_t bar = list.find('|');
    // On the last item bar is npos and substr takes the rest, so the item is stored before the
    // loop ends.
    items.push_back(list.substr(0, bar));
    if (bar == std::string_view::npos) break;
    list.remove_prefix(bar + 1);
  }
  return items;
}

std::string_view popupItemName(const ParamRow& row, int32_t item) {
  const std::vector<std::string_view> items = popupItems(row);
  if (item < 1 || static_cast<size_t>(item) > items.size()) return {};
  // The view points into the UI text, not into the local vector, and so outlives it.
  return items[static_cast<size_t>(item) - 1];
}

int32_t findPopupItem(const ParamRow& row, std::string_view name) {
  const std::vector<std::string_view> items = popupItems(row);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == name) return static_cast<int32_t>(i) + 1;
  // Items count from 1, so 0 cannot be mistaken for one.
  return 0;
}

}  // namespace tarnu
