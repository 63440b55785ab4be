/*
 * Maps AT-SPI role numbers and state sets onto UI Automation control type ids, and derives the
 * value pattern's read-only flag from the EDITABLE and READ_ONLY states. control_type_for_role
 * looks only at the role, except for the plain TEXT role, where MULTI_LINE picks between Edit and
 * Document. Terminals come out as Document like any document frame, so is_terminal_role is the
 * only way to tell them apart. All three functions are pure and keep no state.
 */
#include "platform/linux/atspi/role_map.hpp"

#include "platform/accessibility.hpp"

#include <glib.h>
#include <atspi/atspi-constants.h>

namespace sayloom::platform::atspi {
namespace {

// UI Automation control type ids besides Edit, Text and Document.
enum UiaControlType : std::int32_t {
  // The gaps in this numbering at 50004, 50020 and 50030 are Edit, Text and Document, which come
  // from platform/accessibility.hpp as kControlTypeEdit, kControlTypeText and
  // kControlTypeDocument; the values listed here are returned as they stand.
  kButton = 50000,
  kCalendar = 50001,
  kCheckBox = 50002,
  kComboBox = 50003,
  kHyperlink = 50005,
  kImage = 50006,
  kListItem = 50007,
  kList = 50008,
  kMenu = 50009,
  kMenuBar = 50010,
  kMenuItem = 50011,
  kProgressBar = 50012,
  kRadioButton = 50013,
  kScrollBar = 50014,
  kSlider = 50015,
  kSpinner = 50016,
  kStatusBar = 50017,
  kTab = 50018,
  kTabItem = 50019,
  kToolBar = 50021,
  kToolTip = 50022,
  kTree = 50023,
  kTreeItem = 50024,
  kCustom = 50025,
  kGroup = 50026,
  kDataItem = 50029,
  kWindow = 50032,
  kPane = 50033,
  kHeader = 50034,
  kHeaderItem = 50035,
  kTable = 50036,
  kTitleBar = 50037,
  kSeparator = 50038,
};

}  // namespace

// A plain switch returns one id per group of roles; `states` is read only for ATSPI_ROLE_TEXT, so
// any other role gives the same id whatever its states.
std::int32_t control_type_for_role(std::uint32_t role, const StateSet& states) {
  // Switch on the number: a role this header does not know is no valid AtspiRole.
  switch (role) {
    // Single-line input roles, password fields included, become Edit whatever their states;
    // whether they take text is decided elsewhere, from EDITABLE and READ_ONLY.
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_AUTOCOMPLETE:
      return kControlTypeEdit;
    // Example: a TEXT object whose set has the MULTI_LINE bit gives Document; the same object
    // without that bit gives Edit.
    case ATSPI_ROLE_TEXT:
      return states.has(ATSPI_STATE_MULTI_LINE) ? kControlTypeDocument : kControlTypeEdit;
    // Headings and paragraphs count as static Text here, not as Document or Group.
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_PARAGRAPH:
      return kControlTypeText;
    // TERMINAL shares Document with the document frames, so callers that must treat a terminal
    // differently also need is_terminal_role.
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_TERMINAL:
      return kControlTypeDocument;
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return kButton;
    case ATSPI_ROLE_CALENDAR:
    case ATSPI_ROLE_DATE_EDITOR:
      return kCalendar;
    case ATSPI_ROLE_CHECK_BOX:
      return kCheckBox;
    case ATSPI_ROLE_COMBO_BOX:
      return kComboBox;
    case ATSPI_ROLE_LINK:
      return kHyperlink;
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
      return kImage;
    case ATSPI_ROLE_LIST_ITEM:
      return kListItem;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return kList;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return kMenu;
    case ATSPI_ROLE_MENU_BAR:
      return kMenuBar;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return kMenuItem;
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
      return kProgressBar;
    case ATSPI_ROLE_RADIO_BUTTON:
      return kRadioButton;
    case ATSPI_ROLE_SCROLL_BAR:
      return kScrollBar;
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
      return kSlider;
    case ATSPI_ROLE_SPIN_BUTTON:
      return kSpinner;
    case ATSPI_ROLE_STATUS_BAR:
      return kStatusBar;
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return kTab;
    case ATSPI_ROLE_PAGE_TAB:
      return kTabItem;
    case ATSPI_ROLE_TOOL_BAR:
      return kToolBar;
    case ATSPI_ROLE_TOOL_TIP:
      return kToolTip;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return kTree;
    case ATSPI_ROLE_TREE_ITEM:
      return kTreeItem;
    // Layout containers, and the application object itself, all become Pane.
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_SPLIT_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_DIRECTORY_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_APPLICATION:
      return kPane;
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_FOOTER:
      return kGroup;
    case ATSPI_ROLE_HEADER:
      return kHeader;
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return kHeaderItem;
    case ATSPI_ROLE_TABLE:
      return kTable;
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_ROW:
      return kDataItem;
    // Every top-level kind, dialogs, alerts and choosers included, becomes Window.
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return kWindow;
    case ATSPI_ROLE_TITLE_BAR:
      return kTitleBar;
    case ATSPI_ROLE_SEPARATOR:
      return kSeparator;
    // Any role not listed, including a number outside AtspiRole, falls back to Custom.
    default:
      return kCustom;
  }
}

// Example: EDITABLE set and READ_ONLY clear gives false (writable); EDITABLE with READ_ONLY gives
// true; no EDITABLE gives true whatever else is set.
bool value_read_only(const StateSet& states) {
  return !states.has(ATSPI_STATE_EDITABLE) || states.has(ATSPI_STATE_READ_ONLY);
}

// Exact comparison with the TERMINAL role number, which control_type_for_role maps to Document
// just like the document roles.
bool is_terminal_role(std::uint32_t role) { return role == ATSPI_ROLE_TERMINAL; }

}  // namespace sayloom::platform::atspi
