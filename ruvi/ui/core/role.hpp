#pragma once
// An element's accessibility role as the view sets it: derived, none of its own
// (its children stand in for it), or a platform role r stored as r + 2.
#include <cstdint>

namespace ruvi::ui {

enum Role : uint8_t {
  RoleAuto = 0,
  RoleNone = 1,
  RoleGroup = 2,
  RoleText,
  RoleButton,
  RoleLink,
  RoleCheckbox,
  RoleRadio,
  RoleSwitch,
  RoleSlider,
  RoleProgress,
  RoleTextField,
  RoleImage,
  RoleList,
  RoleScrollArea,
  RoleDialog,
  RolePopover,
  RoleTooltip,
  RolePopUpButton,
  RoleTabList,
  RoleTab,
  RoleSplitter,
  RoleStatus,
  RoleTable,
  RoleRow,
  RoleCell,
  RoleColumnHeader,
  RoleOutline,
  RoleOutlineRow,
  RoleListItem,
  RoleMenuButton,
  RoleToolbar,
  RoleRadioGroup,
  RoleToggle,
  RoleComboBox,
  RoleDisclosure,
  RoleMeter,
  RoleStepper,
  RoleColorWell,
  RoleAlertDialog,
  RoleMenu,
  RoleMenuBar,
  RoleMenuItem,
  RoleMenuItemCheckbox,
  RoleMenuItemRadio,
  RoleHeading,
};
static_assert(RoleHeading == 45);

}  // namespace ruvi::ui
