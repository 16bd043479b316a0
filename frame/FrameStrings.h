#pragma once
// The main frame's resource texts in one place: command ids, the main menu's
// placeholders (catalog group 54, rewritten at start-up) and the string-table
// texts behind status-bar prompts and toolbar tooltips (catalog group 10,
// rewritten through PromptText). The English text after "N;" is never shown
// when the number is found; it only names the entry for a reader.
#include <array>

namespace frame {

enum CommandId : int {
    ID_PJ_CONNECT = 32772,
    ID_PJ_DISCONNECT = 32781,
    ID_UPDATE_BOTH_LISTS = 32787,
    ID_MAKE_SLIDESHOW_LIST = 32789,
    // Copying without the mouse (no resource of their own; numbers unused there).
    ID_COPY_TO_PROJECTOR = 32790,
    ID_COPY_TO_LOCAL = 32791,
    // View > Preview (no resource of its own either).
    ID_VIEW_PREVIEW = 32792,
    // View > Projector status (no resource of its own either).
    ID_VIEW_PROJECTOR_STATUS = 32793,
    ID_IMAGE1 = 32806,
    ID_IMAGE2 = 32808,
    ID_IMAGE3 = 32810,
    ID_IMAGE4 = 32812,
    ID_DELETE = 32813,
    ID_SLOT1 = 32818,
    ID_SLOT2 = 32820,
    ID_SLOT3 = 32821,
    ID_SLOT4 = 32822,
    ID_CREATE_FOLDER = 32824,
    ID_EXEC_USRCFG = 32833,
    ID_IDLE_MESSAGE = 57345,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_INDICATOR_CAPS = 59137,
    ID_INDICATOR_NUM = 59138,
    ID_INDICATOR_SCRL = 59139,
};

// Main menu 128, group 54.
inline constexpr const char* kMenuFile = "1;&File";
inline constexpr const char* kMenuUpdate = "2;Update";
inline constexpr const char* kMenuExecUsrcfg = "16;Exec Usrcfg";
inline constexpr const char* kMenuExit = "3;E&xit";
inline constexpr const char* kMenuProjector = "4;Projector";
inline constexpr const char* kMenuConnect = "5;Connect";
inline constexpr const char* kMenuDisconnect = "6;Disconnect";
inline constexpr const char* kMenuTool = "9;Tool";
inline constexpr const char* kMenuCreateDirectory = "10;Create Directory";
inline constexpr const char* kMenuDelete = "11;Delete";
inline constexpr std::array<const char*, 4> kMenuImages = {"12;img1", "13;img2", "14;img3",
                                                           "15;img4"};
inline constexpr const char* kMenuView = "17;&View";
inline constexpr const char* kMenuPreview = "18;&Preview";
inline constexpr const char* kMenuProjectorStatus = "19;Projector &Status";
inline constexpr const char* kMenuHelp = "7;&Help";
inline constexpr const char* kMenuAbout = "8;&About Kestrel...";

struct StringTableEntry {
    int id;
    const char* text;
};

// String table: prompts and tooltips of the commands, and the idle text.
inline constexpr std::array<StringTableEntry, 25> kStringTable = {{
    {ID_PJ_CONNECT, "30;Connect to Projector"},
    {ID_PJ_DISCONNECT, "31;aaaa"},
    {ID_UPDATE_BOTH_LISTS, "37;Update both File list"},
    {ID_IMAGE1, "33;aaa"},
    {ID_IMAGE2, "34;aaaa"},
    {ID_IMAGE3, "35;aaaa"},
    {ID_IMAGE4, "36;aaaaa"},
    {ID_SLOT1, "33;S1"},
    {ID_SLOT2, "34;S2"},
    {ID_SLOT3, "35;S3"},
    {ID_SLOT4, "36;S4"},
    {ID_DELETE, "81;del"},
    {ID_CREATE_FOLDER, "40;MKD"},
    {ID_EXEC_USRCFG, "115;user cfg"},
    {ID_IDLE_MESSAGE, "41;Ready"},
    {ID_APP_ABOUT, "39;Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "38;Quit the application; prompts to save documents\nExit"},
    {ID_MAKE_SLIDESHOW_LIST, "150;Make a slide show list"},
    {ID_COPY_TO_PROJECTOR, "153;Copy to projector"},
    {ID_COPY_TO_LOCAL, "154;Copy to this computer"},
    {ID_VIEW_PREVIEW, "182;Show or hide the preview"},
    {ID_VIEW_PROJECTOR_STATUS, "190;Show or hide the projector status"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
}};

// The string-table text of `id`; nullptr when the table has none.
inline const char* StringTableText(int id) {
    for (const auto& e : kStringTable)
        if (e.id == id) return e.text;
    return nullptr;
}

}  // namespace frame
