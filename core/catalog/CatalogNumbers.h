#pragma once
// Every catalog text the program asks for, in one place. Code names a text
// by (group, number); the constants below say which number serves what, and
// kCatalogNumbers lists them all so that a test can prove that both catalogs
// hold each one in English and Simplified Chinese. A new text: add it here
// and to the four sources in components/msgcat.
namespace kestrel::catalog {

inline constexpr int kGroupUi = 10;       // captions, prompts, context menus, message boxes
inline constexpr int kGroupMenu = 54;     // main menu only
inline constexpr int kGroupLogin = 2201;  // the login failure only

// ---- group 10 ------------------------------------------------------------
inline constexpr int kLocalRootItem = 1;     // top item of the local PC tree
inline constexpr int kNotConnectedItem = 2;  // the projector tree's single item when offline
inline constexpr int kListingTransfer = 3;   // listing dialog, mode 0: building a transfer list
inline constexpr int kListingDelete = 4;   // listing dialog, mode 1: collecting what Delete removes
inline constexpr int kDeleteQuestion = 5;  // "delete %1?" (projector path), Yes/No
inline constexpr int kDeleteFailed = 6;    // deleting %1 on the projector failed
inline constexpr int kLabelAddress = 8;    // add/edit dialog, general page: address label
inline constexpr int kLabelUserId = 9;     // general page: FTP user ID label
inline constexpr int kLabelFtpPassword = 10;     // general page: FTP password label
inline constexpr int kLabelPort = 11;            // command page: port label
inline constexpr int kCheckAuthentication = 12;  // command page: authentication check box
inline constexpr int kLabelAuthPassword = 13;    // command page: authentication password label
inline constexpr int kButtonDiscovery = 14;      // connect dialog: Discovery button
inline constexpr int kTransferDone = 15;         // transfer finished (information box)
inline constexpr int kTransferKindClash = 17;    // destination %1 exists as the other kind
inline constexpr int kDisconnectQuestion = 18;   // confirm Disconnect
inline constexpr int kExitQuestion = 19;         // confirm Exit / window close
inline constexpr int kPromptConnect = 30;        // prompt/tooltip of Connect; context menu Connect
inline constexpr int kPromptDisconnect = 31;     // prompt/tooltip of Disconnect; context menu item
inline constexpr int kPromptSlot1 = 33;          // prompt/tooltip of still-image slot 1
inline constexpr int kPromptSlot2 = 34;          // ... slot 2
inline constexpr int kPromptSlot3 = 35;          // ... slot 3
inline constexpr int kPromptSlot4 = 36;          // ... slot 4
inline constexpr int kPromptUpdate = 37;         // prompt of File > Update (both panes)
inline constexpr int kPromptExit = 38;           // prompt of Exit
inline constexpr int kPromptAbout = 39;          // prompt/tooltip of About
inline constexpr int kPromptCreateFolder = 40;   // prompt/tooltip of Create Directory
inline constexpr int kPromptReady = 41;          // status bar idle text
inline constexpr int kMenuUpdate = 80;           // context menus (both panes): Update
inline constexpr int kMenuDelete = 81;           // context menu Delete; prompt/tooltip of Delete
inline constexpr int kMenuCreateFolder = 82;     // context menu Create Directory
inline constexpr int kMenuSlot1 = 84;            // context menu Image-1
inline constexpr int kMenuSlot2 = 85;            // context menu Image-2
inline constexpr int kMenuSlot3 = 86;            // context menu Image-3
inline constexpr int kMenuSlot4 = 87;            // context menu Image-4
inline constexpr int kConnectClose = 92;         // connect dialog: Close button
inline constexpr int kConnectOk = 93;            // connect dialog: OK (connect to the chosen one)
inline constexpr int kConnectTitle = 94;         // connect dialog caption
inline constexpr int kConnectAdd = 95;           // connect dialog: Add button
inline constexpr int kConnectEdit = 96;          // connect dialog: Edit button
inline constexpr int kConnectDelete = 97;        // connect dialog: Delete button
inline constexpr int kColumnName = 98;           // connect dialog list: name column heading
inline constexpr int kColumnAddress = 99;        // connect dialog list: address column heading
inline constexpr int kTabGeneral = 100;          // add/edit dialog: tab 0
inline constexpr int kTabCommand = 101;          // add/edit dialog: tab 1
inline constexpr int kLabelProjectorName = 102;  // general page: projector name label
inline constexpr int kAddTitle = 103;            // add/edit dialog caption when adding
inline constexpr int kEditTitle = 104;           // add/edit dialog caption when editing
inline constexpr int kButtonCancel = 105;        // add/edit dialog: Cancel button
inline constexpr int kTransferInProgress = 107;  // progress dialog: headline
inline constexpr int kTransferFrom = 108;        // progress dialog: "From" label
inline constexpr int kTransferTo = 109;          // progress dialog: "To" label
inline constexpr int kAboutTitle = 110;          // About box caption
inline constexpr int kListingConnect = 111;      // listing dialog, mode 2: connecting
inline constexpr int kDeleteProjectorQuestion = 112;  // connect dialog: remove projector %1?
inline constexpr int kAppTitle = 113;            // application name: window title, box captions
inline constexpr int kAboutVersion = 114;        // About box version line
inline constexpr int kPromptUserConfig = 115;    // prompt of File > Exec Usrcfg
inline constexpr int kFolderGone = 116;          // drop target folder %1 no longer exists
inline constexpr int kCopyFailedQuestion = 118;  // copying %1 failed; go on? (Yes/No)
inline constexpr int kMkdirFailed = 120;         // projector folder %1 cannot be created
inline constexpr int kOperationFailed = 121;     // a slot or folder command on %1 failed
inline constexpr int kNameExists = 123;          // new folder name %1 already taken
inline constexpr int kTransferCancelled = 124;   // transfer cancelled
inline constexpr int kProgressCancel = 125;      // progress dialog: Cancel button
inline constexpr int kButtonOk = 126;            // OK button (About box, add/edit dialog)
inline constexpr int kOverwriteExists = 127;     // overwrite: "%1 already exists"
inline constexpr int kOverwriteQuestion = 128;   // overwrite: the question (no insert needed)
inline constexpr int kOverwriteYes = 129;        // overwrite dialog: Yes
inline constexpr int kOverwriteYesToAll = 130;   // overwrite dialog: Yes to all
inline constexpr int kOverwriteNo = 131;         // overwrite dialog: No
inline constexpr int kOverwriteCancel = 132;     // overwrite dialog: Cancel
inline constexpr int kBytesThisFile = 133;       // progress dialog: "%1 of %2" of the current file
inline constexpr int kBytesAllFiles = 134;       // progress dialog: "%1 of %2" of the whole job
inline constexpr int kSpeedAndTimeLeft = 135;  // progress dialog: speed %1 per second, time left %2
inline constexpr int kNothingToCopy = 136;     // status bar: a drop found nothing to copy
inline constexpr int kFoldersNotRead = 137;    // completion: the folders below could not be read
// Busy window texts of network waits (%1: a projector path or a slot number).
inline constexpr int kBusyListing = 138;       // listing a folder
inline constexpr int kBusyQuery = 139;         // looking for an item
inline constexpr int kBusyReadSlots = 140;     // reading the slot files
inline constexpr int kBusyWriteSlot = 141;     // assigning a slot
inline constexpr int kBusyReleaseSlot = 142;   // releasing a slot
inline constexpr int kBusySessionStart = 143;  // command channel: session starts
inline constexpr int kBusySessionEnd = 144;    // command channel: session ends
inline constexpr int kBusyCreateFolder = 145;  // MKD
inline constexpr int kBusyDelete = 146;        // DELE / RMD
inline constexpr int kBusyClosing = 147;       // QUIT
inline constexpr int kBusyFetch = 148;         // fetching one file
// Tool menu: the slide-show list editor.
inline constexpr int kMenuMakeSlideShowList = 149;
inline constexpr int kPromptMakeSlideShowList = 150;  // prompt/tooltip of that command
// Copying without the mouse: the two commands and their prompts.
inline constexpr int kMenuCopyToProjector = 151;
inline constexpr int kMenuCopyToLocal = 152;
inline constexpr int kPromptCopyToProjector = 153;
inline constexpr int kPromptCopyToLocal = 154;
// Completion of a transfer: a file left on the projector that could not be
// removed (%1: its projector path).
inline constexpr int kLeftOnProjector = 160;
// The same for an older file moved aside that could not be given its name
// back (%1: where it is now, %2: its name).
inline constexpr int kOldFileAside = 159;
// The preview pane (%1: a path or a file name) and the strip of the slots.
inline constexpr int kPreviewTitle = 161;         // the pane's name while it shows nothing
inline constexpr int kPreviewOfImage = 162;       // image %1 shown, %2 x %3 its pixels
inline constexpr int kPreviewOf = 163;            // %1 shown (a text, a folder)
inline constexpr int kPreviewImageCaption = 164;  // %1: %2 x %3 pixels, %4 (its byte size)
inline constexpr int kPreviewFileCaption = 165;   // %1: %2 (its byte size)
inline constexpr int kPreviewCannotShow = 169;    // %1 cannot be shown
inline constexpr int kPreviewTooLarge = 170;      // %1 not fetched: %2 its size, %3 the limit
inline constexpr int kPreviewLoading = 171;       // %1 is being fetched or decoded
inline constexpr int kPreviewMissing = 172;       // %1 is not on the projector
inline constexpr int kPreviewFailed = 173;        // %1 could not be read (%2: why)
inline constexpr int kPreviewFolder = 174;        // folder %1 holds %2 entries
inline constexpr int kSlotStrip = 175;            // the strip's name
inline constexpr int kSlotThumb = 176;            // slot %1: %2 (a file name or a state below)
inline constexpr int kSlotEmpty = 177;            // a free slot
inline constexpr int kSlotFileMissing = 178;      // a slot whose file is gone
inline constexpr int kSlotCannotShow = 179;       // a slot whose image cannot be shown
inline constexpr int kSlotFailed = 180;           // a slot whose image could not be read
inline constexpr int kSlotLoading = 181;          // a slot whose image is on its way
inline constexpr int kPromptPreview = 182;        // prompt/tooltip of View > Preview
// The settings file of registered projectors can be read or written by
// others (%1 the file, %2 its mode in octal); the window's status bar and
// kestrel-cli both say so.
inline constexpr int kSettingsFileOpen = 183;
// The projector status view (View > Projector status) and the PJLink page
// of the add/edit projector dialog.
inline constexpr int kPromptProjectorStatus = 190;  // prompt/tooltip of View > Projector status
inline constexpr int kStatusTitle = 191;            // the view's title and the table's name
inline constexpr int kStatusColProjector = 192;     // column headings, in their order
inline constexpr int kStatusColPower = 193;
inline constexpr int kStatusColInput = 194;
inline constexpr int kStatusColMute = 195;
inline constexpr int kStatusColLamps = 196;
inline constexpr int kStatusColErrors = 197;
inline constexpr int kStatusColClass = 198;
inline constexpr int kStatusColIdentity = 199;  // name / maker / model
inline constexpr int kStatusColAnswered = 200;  // time of the last answer
inline constexpr int kStatusOnlyProblems = 201;  // check box: only rows with a problem
inline constexpr int kStatusRefresh = 202;       // buttons
inline constexpr int kStatusPowerOn = 203;
inline constexpr int kStatusPowerOff = 204;
inline constexpr int kStatusMuteOn = 205;
inline constexpr int kStatusMuteOff = 206;
inline constexpr int kStatusConnect = 207;
inline constexpr int kStatusPowerOffQuestion = 208;  // switch off %1 projectors? (Yes/No)
inline constexpr int kStatusOn = 209;                // power states
inline constexpr int kStatusStandby = 210;
inline constexpr int kStatusCooling = 211;
inline constexpr int kStatusWarmUp = 212;
inline constexpr int kStatusUnreachable = 213;  // no PJLink greeting came
inline constexpr int kStatusAuthError = 214;    // the password was refused or is missing
inline constexpr int kStatusNotAsked = 215;     // no round has ended yet
inline constexpr int kStatusNoAnswer = 216;     // the projector did not answer this
inline constexpr int kStatusMuteBoth = 217;     // what is muted
inline constexpr int kStatusMuteVideo = 218;
inline constexpr int kStatusMuteAudio = 219;
inline constexpr int kStatusMuteOffText = 220;  // nothing muted
inline constexpr int kStatusWarning = 221;      // a component's warning (%1 its name)
inline constexpr int kStatusError = 222;        // a component's error (%1 its name)
inline constexpr int kStatusNoErrors = 223;     // no warning or error
inline constexpr int kStatusFan = 224;          // component names, in ERST order
inline constexpr int kStatusLamp = 225;
inline constexpr int kStatusTemperature = 226;
inline constexpr int kStatusCover = 227;
inline constexpr int kStatusFilter = 228;
inline constexpr int kStatusOther = 229;
inline constexpr int kTabPjlink = 230;            // add/edit dialog: the PJLink page
inline constexpr int kLabelPjlinkAddress = 231;   // PJLink page: address label
inline constexpr int kLabelPjlinkPassword = 232;  // PJLink page: password label
inline constexpr int kPjlinkAddressHint = 233;    // PJLink page: what an empty address means
inline constexpr int kStatusCommandFailed = 234;  // %1 did not carry out a command (%2: why)
inline constexpr int kStatusCommandNotNow = 235;  // why: ERR3 (warming up, cooling, standby)
inline constexpr int kStatusCommandRefused = 236;  // why: any other refusal
// The command-line program.
inline constexpr int kCliConnectFailed = 300;  // %1 not reached or login refused (%2: why)
inline constexpr int kCliPathNotFound = 301;   // projector %1 has no %2
inline constexpr int kCliNoAccount = 302;      // the account gate: no account named
inline constexpr int kCliLoginDenied = 303;  // the account gate: unknown account or wrong password
inline constexpr int kCliLacksRight = 304;   // the account gate: %1 may not use the program
inline constexpr int kCliStoreBroken = 305;  // the account gate: the store cannot be read (%1: why)
inline constexpr int kCliPasswordFileMode = 306;    // password file %1 open to others
inline constexpr int kCliPasswordFileRead = 307;    // the file %1 could not be read
inline constexpr int kCliNoPassword = 308;          // standard input ended before a password line
inline constexpr int kCliUnknownProjector = 309;    // no projector %1 in the settings file %2
inline constexpr int kCliAmbiguousProjector = 310;  // more than one projector registered as %1
inline constexpr int kCliPasswordInUrl = 311;       // a URL held a password
inline constexpr int kCliBadUrl = 312;              // %1 is no ftp:// address
inline constexpr int kCliStopped = 313;             // stopped by a signal
inline constexpr int kCliUnknownCommand = 314;      // no subcommand %1
inline constexpr int kCliUnknownOption = 315;       // no option %1
inline constexpr int kCliTryHelp = 316;             // pointer to the help of %1
inline constexpr int kCliFolderCreated = 317;       // mkdir made %1
inline constexpr int kCliFolderFailed = 318;        // mkdir of %1 failed (%2: why)
inline constexpr int kCliDeleted = 319;             // rm removed %1
inline constexpr int kCliDeleteFailed = 320;        // rm of %1 failed (%2: why)
inline constexpr int kCliDeleteUnreadable = 321;  // rm removed nothing: folder %1 could not be read
inline constexpr int kCliSlotSet = 322;           // slot %1 now holds path %2
inline constexpr int kCliSlotReleased = 323;      // slot %1 released
inline constexpr int kCliSlotFailed = 324;        // slot %1 could not be changed (%2: why)
inline constexpr int kCliListWritten = 325;       // slide-show list %1 written with %2 rows
inline constexpr int kCliListFailed = 326;        // slide-show list %1 not written (%2: why)
inline constexpr int kCliNotAList = 327;          // %1 does not read as a slide-show list
inline constexpr int kCliFoundNone = 328;         // discovery found nothing
inline constexpr int kCliSearchFailed = 329;      // discovery failed (%1: why)
inline constexpr int kCliReadFailed = 330;        // %1 could not be read (%2: why)
inline constexpr int kCliWrongArguments = 331;    // a subcommand got too few or too many arguments
inline constexpr int kCliBadSlot = 332;           // %1 is no slot number
inline constexpr int kCliNoProjectors = 333;      // the settings file %1 registers nothing
inline constexpr int kCliUnreadableEntries = 334;  // %1 entries of folder %2 could not be read
inline constexpr int kCliRmFolder = 335;           // rm without -r of folder %1
inline constexpr int kCliNotAListRow = 336;        // %1 cannot be a slide-show list row
inline constexpr int kCliNotSlotImage = 337;       // %1 is no image a slot can show
inline constexpr int kCliRootNotDeleted = 338;     // rm of "/"
// kestrel-cli projectors add, remove and show (%2 the settings file).
inline constexpr int kCliProjectorAdded = 340;     // %1 registered in %2
inline constexpr int kCliProjectorReplaced = 341;  // %1 replaced in %2 (--replace)
inline constexpr int kCliProjectorRemoved = 342;   // %1 removed from %2
inline constexpr int kCliProjectorExists = 343;    // %1 is registered already (no --replace)
inline constexpr int kCliBadName = 344;            // %1 cannot be a projector name
inline constexpr int kCliNotStorable = 345;  // option %1: %2 would not read back from the file
inline constexpr int kCliBadAddress = 346;   // option %1: %2 is no HOST[:PORT]
inline constexpr int kCliNoCommandPassword = 347;   // --auth without the command password
inline constexpr int kCliPasswordLineBreak = 348;   // variable %1 holds a line break
inline constexpr int kCliDefaultFtpPassword = 349;  // %1 gets the default FTP password
// The command-line copies and runs on many projectors.
inline constexpr int kCliCopied = 400;         // a file was copied: %1 its destination, %2 its size
inline constexpr int kCliSkippedExists = 401;  // %1 was left: it exists and was not to be replaced
inline constexpr int kCliSkippedNotNewer = 402;  // --overwrite=newer: %1 is not newer
inline constexpr int kCliSkippedName = 403;      // %1 does not travel: its name
inline constexpr int kCliSkippedKind = 404;      // %1 does not travel: a link, pipe or device
inline constexpr int kCliCopyFailed = 405;       // copying %1 failed (%2: why)
inline constexpr int kCliNoTimes = 406;  // --overwrite=newer without file times from the projector
inline constexpr int kCliReplaceChoices = 407;  // the answers of the replace question on a terminal
inline constexpr int kCliSummary = 408;       // end of a copy: copied, skipped, failed, bytes, time
inline constexpr int kCliQuit = 409;          // the user ended the copy at the replace question
inline constexpr int kCliColProjector = 410;  // fleet table heading: projector
inline constexpr int kCliColCopied = 411;     // fleet table heading: files copied
inline constexpr int kCliColSkipped = 412;    // fleet table heading: files skipped
inline constexpr int kCliColFailed = 413;     // fleet table heading: files failed
inline constexpr int kCliColBytes = 414;      // fleet table heading: bytes
inline constexpr int kCliColTime = 415;       // fleet table heading: time
inline constexpr int kCliColFirstError = 416;  // fleet table heading: the first error
inline constexpr int kCliNotStarted =
    417;  // a projector of a fleet run that a stop kept from starting
inline constexpr int kCliFleetIncomplete = 418;  // %1 of %2 projectors did not get the whole job
inline constexpr int kCliNoMatch = 419;          // --to glob %1 matches no registered projector
inline constexpr int kCliIsFolder = 420;         // %1 is a folder and -r was not given
inline constexpr int kCliNotFolder = 421;        // %1 is not a folder
inline constexpr int kCliDryRun = 422;           // sync --dry-run changed nothing
inline constexpr int kCliPlanAdd = 423;          // sync plan: %1 is new
inline constexpr int kCliPlanReplace = 424;      // sync plan: %1 differs in size
inline constexpr int kCliPlanDelete = 425;       // sync plan: %1 goes (--delete)
inline constexpr int kCliUpToDate = 426;         // sync: projector folder %1 needs nothing
inline constexpr int kCliOnlyOnProjector = 427;  // sync: %1 is only on the projector, kept
inline constexpr int kCliLocalMissing = 428;     // local path %1 does not exist
inline constexpr int kCliSkippedQuit = 429;      // %1 left: the user quit at its question
inline constexpr int kCliSkippedNoTimes = 430;   // %1 left: --overwrite=newer found no times
inline constexpr int kCliFolderNotRead =
    431;  // folder %1 could not be read; its content was not copied
inline constexpr int kCliNoDeleteUnread =
    432;  // sync --delete deleted nothing: a local folder was not read
inline constexpr int kCliWarningHead = 460;       // the word before a warning on standard error
inline constexpr int kCliBadJobs = 461;           // %1 (-j): %2 is no count of projectors (1..%3)
inline constexpr int kCliBadParallel = 462;       // %1 (-P): %2 is no count of copies (1..%3)
inline constexpr int kCliBadOverwrite = 463;      // %1 (--overwrite): %2 is no policy
inline constexpr int kCliMissingValue = 464;      // option %1 without its value
inline constexpr int kCliOptionNotTaken = 465;    // command %1 does not take option %2
inline constexpr int kCliNotAnnounced = 466;      // %1 not told of the session (%2 host, %3 port)
inline constexpr int kCliAnnounceRequired = 467;  // ...and --require-announce stopped the work
inline constexpr int kCliBadPort = 468;           // %1: %2 is no port number
inline constexpr int kCliSlotNoFolder = 480;      // slot %1 not changed: the projector has no /RAM
inline constexpr int kCliEntryNotRead = 481;      // %1 not copied: its listed name cannot be read
inline constexpr int kCliEntriesNotRead =
    482;  // %1 entries of %2 not copied: their listing lines cannot be read

// ---- group 54: main menu ---------------------------------------------------
inline constexpr int kMainFile = 1;           // File popup
inline constexpr int kMainUpdate = 2;         // File > Update
inline constexpr int kMainExit = 3;           // File > Exit
inline constexpr int kMainProjector = 4;      // Projector popup
inline constexpr int kMainConnect = 5;        // Projector > Connect
inline constexpr int kMainDisconnect = 6;     // Projector > Disconnect
inline constexpr int kMainHelp = 7;           // Help popup
inline constexpr int kMainAbout = 8;          // Help > About Kestrel
inline constexpr int kMainTool = 9;           // Tool popup
inline constexpr int kMainCreateFolder = 10;  // Tool > Create Directory
inline constexpr int kMainDelete = 11;        // Tool > Delete
inline constexpr int kMainSlot1 = 12;         // Tool > img1
inline constexpr int kMainSlot2 = 13;         // Tool > img2
inline constexpr int kMainSlot3 = 14;         // Tool > img3
inline constexpr int kMainSlot4 = 15;         // Tool > img4
inline constexpr int kMainUserConfig = 16;    // File > Exec Usrcfg (user configuration)
inline constexpr int kMainView = 17;          // View popup
inline constexpr int kMainPreview = 18;       // View > Preview (shown or hidden)
inline constexpr int kMainProjectorStatus = 19;  // View > Projector status (shown or hidden)

// ---- group 2201 --------------------------------------------------------------
inline constexpr int kLoginFailed = 1000;  // after the third failed login; the program ends

struct CatalogNumber {
    int group;
    int number;
};

inline constexpr CatalogNumber kCatalogNumbers[] = {
    {kGroupUi, kLocalRootItem},
    {kGroupUi, kNotConnectedItem},
    {kGroupUi, kListingTransfer},
    {kGroupUi, kListingDelete},
    {kGroupUi, kDeleteQuestion},
    {kGroupUi, kDeleteFailed},
    {kGroupUi, kLabelAddress},
    {kGroupUi, kLabelUserId},
    {kGroupUi, kLabelFtpPassword},
    {kGroupUi, kLabelPort},
    {kGroupUi, kCheckAuthentication},
    {kGroupUi, kLabelAuthPassword},
    {kGroupUi, kButtonDiscovery},
    {kGroupUi, kTransferDone},
    {kGroupUi, kTransferKindClash},
    {kGroupUi, kDisconnectQuestion},
    {kGroupUi, kExitQuestion},
    {kGroupUi, kPromptConnect},
    {kGroupUi, kPromptDisconnect},
    {kGroupUi, kPromptSlot1},
    {kGroupUi, kPromptSlot2},
    {kGroupUi, kPromptSlot3},
    {kGroupUi, kPromptSlot4},
    {kGroupUi, kPromptUpdate},
    {kGroupUi, kPromptExit},
    {kGroupUi, kPromptAbout},
    {kGroupUi, kPromptCreateFolder},
    {kGroupUi, kPromptReady},
    {kGroupUi, kMenuUpdate},
    {kGroupUi, kMenuDelete},
    {kGroupUi, kMenuCreateFolder},
    {kGroupUi, kMenuSlot1},
    {kGroupUi, kMenuSlot2},
    {kGroupUi, kMenuSlot3},
    {kGroupUi, kMenuSlot4},
    {kGroupUi, kConnectClose},
    {kGroupUi, kConnectOk},
    {kGroupUi, kConnectTitle},
    {kGroupUi, kConnectAdd},
    {kGroupUi, kConnectEdit},
    {kGroupUi, kConnectDelete},
    {kGroupUi, kColumnName},
    {kGroupUi, kColumnAddress},
    {kGroupUi, kTabGeneral},
    {kGroupUi, kTabCommand},
    {kGroupUi, kLabelProjectorName},
    {kGroupUi, kAddTitle},
    {kGroupUi, kEditTitle},
    {kGroupUi, kButtonCancel},
    {kGroupUi, kTransferInProgress},
    {kGroupUi, kTransferFrom},
    {kGroupUi, kTransferTo},
    {kGroupUi, kAboutTitle},
    {kGroupUi, kListingConnect},
    {kGroupUi, kDeleteProjectorQuestion},
    {kGroupUi, kAppTitle},
    {kGroupUi, kAboutVersion},
    {kGroupUi, kPromptUserConfig},
    {kGroupUi, kFolderGone},
    {kGroupUi, kCopyFailedQuestion},
    {kGroupUi, kMkdirFailed},
    {kGroupUi, kOperationFailed},
    {kGroupUi, kNameExists},
    {kGroupUi, kTransferCancelled},
    {kGroupUi, kProgressCancel},
    {kGroupUi, kButtonOk},
    {kGroupUi, kOverwriteExists},
    {kGroupUi, kOverwriteQuestion},
    {kGroupUi, kOverwriteYes},
    {kGroupUi, kOverwriteYesToAll},
    {kGroupUi, kOverwriteNo},
    {kGroupUi, kOverwriteCancel},
    {kGroupUi, kBytesThisFile},
    {kGroupUi, kBytesAllFiles},
    {kGroupUi, kSpeedAndTimeLeft},
    {kGroupUi, kNothingToCopy},
    {kGroupUi, kFoldersNotRead},
    {kGroupUi, kBusyListing},
    {kGroupUi, kBusyQuery},
    {kGroupUi, kBusyReadSlots},
    {kGroupUi, kBusyWriteSlot},
    {kGroupUi, kBusyReleaseSlot},
    {kGroupUi, kBusySessionStart},
    {kGroupUi, kBusySessionEnd},
    {kGroupUi, kBusyCreateFolder},
    {kGroupUi, kBusyDelete},
    {kGroupUi, kBusyClosing},
    {kGroupUi, kBusyFetch},
    {kGroupUi, kMenuMakeSlideShowList},
    {kGroupUi, kPromptMakeSlideShowList},
    {kGroupUi, kMenuCopyToProjector},
    {kGroupUi, kMenuCopyToLocal},
    {kGroupUi, kPromptCopyToProjector},
    {kGroupUi, kPromptCopyToLocal},
    {kGroupUi, kLeftOnProjector},
    {kGroupUi, kOldFileAside},
    {kGroupUi, kPreviewTitle},
    {kGroupUi, kPreviewOfImage},
    {kGroupUi, kPreviewOf},
    {kGroupUi, kPreviewImageCaption},
    {kGroupUi, kPreviewFileCaption},
    {kGroupUi, kPreviewCannotShow},
    {kGroupUi, kPreviewTooLarge},
    {kGroupUi, kPreviewLoading},
    {kGroupUi, kPreviewMissing},
    {kGroupUi, kPreviewFailed},
    {kGroupUi, kPreviewFolder},
    {kGroupUi, kSlotStrip},
    {kGroupUi, kSlotThumb},
    {kGroupUi, kSlotEmpty},
    {kGroupUi, kSlotFileMissing},
    {kGroupUi, kSlotCannotShow},
    {kGroupUi, kSlotFailed},
    {kGroupUi, kSlotLoading},
    {kGroupUi, kPromptPreview},
    {kGroupUi, kSettingsFileOpen},
    {kGroupUi, kPromptProjectorStatus},
    {kGroupUi, kStatusTitle},
    {kGroupUi, kStatusColProjector},
    {kGroupUi, kStatusColPower},
    {kGroupUi, kStatusColInput},
    {kGroupUi, kStatusColMute},
    {kGroupUi, kStatusColLamps},
    {kGroupUi, kStatusColErrors},
    {kGroupUi, kStatusColClass},
    {kGroupUi, kStatusColIdentity},
    {kGroupUi, kStatusColAnswered},
    {kGroupUi, kStatusOnlyProblems},
    {kGroupUi, kStatusRefresh},
    {kGroupUi, kStatusPowerOn},
    {kGroupUi, kStatusPowerOff},
    {kGroupUi, kStatusMuteOn},
    {kGroupUi, kStatusMuteOff},
    {kGroupUi, kStatusConnect},
    {kGroupUi, kStatusPowerOffQuestion},
    {kGroupUi, kStatusOn},
    {kGroupUi, kStatusStandby},
    {kGroupUi, kStatusCooling},
    {kGroupUi, kStatusWarmUp},
    {kGroupUi, kStatusUnreachable},
    {kGroupUi, kStatusAuthError},
    {kGroupUi, kStatusNotAsked},
    {kGroupUi, kStatusNoAnswer},
    {kGroupUi, kStatusMuteBoth},
    {kGroupUi, kStatusMuteVideo},
    {kGroupUi, kStatusMuteAudio},
    {kGroupUi, kStatusMuteOffText},
    {kGroupUi, kStatusWarning},
    {kGroupUi, kStatusError},
    {kGroupUi, kStatusNoErrors},
    {kGroupUi, kStatusFan},
    {kGroupUi, kStatusLamp},
    {kGroupUi, kStatusTemperature},
    {kGroupUi, kStatusCover},
    {kGroupUi, kStatusFilter},
    {kGroupUi, kStatusOther},
    {kGroupUi, kTabPjlink},
    {kGroupUi, kLabelPjlinkAddress},
    {kGroupUi, kLabelPjlinkPassword},
    {kGroupUi, kPjlinkAddressHint},
    {kGroupUi, kStatusCommandFailed},
    {kGroupUi, kStatusCommandNotNow},
    {kGroupUi, kStatusCommandRefused},
    {kGroupUi, kCliConnectFailed},
    {kGroupUi, kCliPathNotFound},
    {kGroupUi, kCliNoAccount},
    {kGroupUi, kCliLoginDenied},
    {kGroupUi, kCliLacksRight},
    {kGroupUi, kCliStoreBroken},
    {kGroupUi, kCliPasswordFileMode},
    {kGroupUi, kCliPasswordFileRead},
    {kGroupUi, kCliNoPassword},
    {kGroupUi, kCliUnknownProjector},
    {kGroupUi, kCliAmbiguousProjector},
    {kGroupUi, kCliPasswordInUrl},
    {kGroupUi, kCliBadUrl},
    {kGroupUi, kCliStopped},
    {kGroupUi, kCliUnknownCommand},
    {kGroupUi, kCliUnknownOption},
    {kGroupUi, kCliTryHelp},
    {kGroupUi, kCliFolderCreated},
    {kGroupUi, kCliFolderFailed},
    {kGroupUi, kCliDeleted},
    {kGroupUi, kCliDeleteFailed},
    {kGroupUi, kCliDeleteUnreadable},
    {kGroupUi, kCliSlotSet},
    {kGroupUi, kCliSlotReleased},
    {kGroupUi, kCliSlotFailed},
    {kGroupUi, kCliListWritten},
    {kGroupUi, kCliListFailed},
    {kGroupUi, kCliNotAList},
    {kGroupUi, kCliFoundNone},
    {kGroupUi, kCliSearchFailed},
    {kGroupUi, kCliReadFailed},
    {kGroupUi, kCliWrongArguments},
    {kGroupUi, kCliBadSlot},
    {kGroupUi, kCliNoProjectors},
    {kGroupUi, kCliUnreadableEntries},
    {kGroupUi, kCliRmFolder},
    {kGroupUi, kCliNotAListRow},
    {kGroupUi, kCliNotSlotImage},
    {kGroupUi, kCliRootNotDeleted},
    {kGroupUi, kCliProjectorAdded},
    {kGroupUi, kCliProjectorReplaced},
    {kGroupUi, kCliProjectorRemoved},
    {kGroupUi, kCliProjectorExists},
    {kGroupUi, kCliBadName},
    {kGroupUi, kCliNotStorable},
    {kGroupUi, kCliBadAddress},
    {kGroupUi, kCliNoCommandPassword},
    {kGroupUi, kCliPasswordLineBreak},
    {kGroupUi, kCliDefaultFtpPassword},
    {kGroupUi, kCliCopied},
    {kGroupUi, kCliSkippedExists},
    {kGroupUi, kCliSkippedNotNewer},
    {kGroupUi, kCliSkippedName},
    {kGroupUi, kCliSkippedKind},
    {kGroupUi, kCliCopyFailed},
    {kGroupUi, kCliNoTimes},
    {kGroupUi, kCliReplaceChoices},
    {kGroupUi, kCliSummary},
    {kGroupUi, kCliQuit},
    {kGroupUi, kCliColProjector},
    {kGroupUi, kCliColCopied},
    {kGroupUi, kCliColSkipped},
    {kGroupUi, kCliColFailed},
    {kGroupUi, kCliColBytes},
    {kGroupUi, kCliColTime},
    {kGroupUi, kCliColFirstError},
    {kGroupUi, kCliNotStarted},
    {kGroupUi, kCliFleetIncomplete},
    {kGroupUi, kCliNoMatch},
    {kGroupUi, kCliIsFolder},
    {kGroupUi, kCliNotFolder},
    {kGroupUi, kCliDryRun},
    {kGroupUi, kCliPlanAdd},
    {kGroupUi, kCliPlanReplace},
    {kGroupUi, kCliPlanDelete},
    {kGroupUi, kCliUpToDate},
    {kGroupUi, kCliOnlyOnProjector},
    {kGroupUi, kCliLocalMissing},
    {kGroupUi, kCliSkippedQuit},
    {kGroupUi, kCliSkippedNoTimes},
    {kGroupUi, kCliFolderNotRead},
    {kGroupUi, kCliNoDeleteUnread},
    {kGroupUi, kCliWarningHead},
    {kGroupUi, kCliBadJobs},
    {kGroupUi, kCliBadParallel},
    {kGroupUi, kCliBadOverwrite},
    {kGroupUi, kCliMissingValue},
    {kGroupUi, kCliOptionNotTaken},
    {kGroupUi, kCliNotAnnounced},
    {kGroupUi, kCliAnnounceRequired},
    {kGroupUi, kCliBadPort},
    {kGroupUi, kCliSlotNoFolder},
    {kGroupUi, kCliEntryNotRead},
    {kGroupUi, kCliEntriesNotRead},
    {kGroupMenu, kMainFile},
    {kGroupMenu, kMainUpdate},
    {kGroupMenu, kMainExit},
    {kGroupMenu, kMainProjector},
    {kGroupMenu, kMainConnect},
    {kGroupMenu, kMainDisconnect},
    {kGroupMenu, kMainHelp},
    {kGroupMenu, kMainAbout},
    {kGroupMenu, kMainTool},
    {kGroupMenu, kMainCreateFolder},
    {kGroupMenu, kMainDelete},
    {kGroupMenu, kMainSlot1},
    {kGroupMenu, kMainSlot2},
    {kGroupMenu, kMainSlot3},
    {kGroupMenu, kMainSlot4},
    {kGroupMenu, kMainUserConfig},
    {kGroupMenu, kMainView},
    {kGroupMenu, kMainPreview},
    {kGroupMenu, kMainProjectorStatus},
    {kGroupLogin, kLoginFailed},
};

}  // namespace kestrel::catalog
