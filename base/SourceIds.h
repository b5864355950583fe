#pragma once
// Source identifiers written into error-log records. They name the module that reports a failure
// and are part of the log format users send us, so they stay fixed whatever our file layout is.

namespace quibrel::source {

inline constexpr char kDBTeacher[] = "primary\\DBTeacher\\DBTeacher";
inline constexpr char kMainWindow[] = ".\\MainWindow";
inline constexpr char kApplication[] = "primary\\Application\\Application";
inline constexpr char kXContainer[] = "secondary\\AbstractContainer\\XContainer";
inline constexpr char kHtmlParserW[] = "secondary\\HtmlParser\\HtmlParserW";
inline constexpr char kJScriptIMG_IE[] = "secondary\\JScriptIMG_IE\\JScriptIMG_IE";
inline constexpr char kObyOnePercents[] = "secondary\\ObyOnePercents\\ObyOnePercents";
inline constexpr char kOrvelThread[] = "secondary\\OrvelThread\\OrvelThread";
inline constexpr char kOrvelTray[] = "secondary\\OrvelTray\\OrvelTray";
inline constexpr char kRegProcessor[] = "secondary\\RegProcessor\\RegProcessor";
inline constexpr char kVectorXP[] = "secondary\\VectorXP\\VectorXP";
inline constexpr char kXFileSystem[] = "secondary\\XFileSystem\\XFileSystem";
inline constexpr char kXFunc[] = "secondary\\XFunc\\xfunc";
inline constexpr char kSIniFile[] = "secondary\\SIniFile\\SIniFile";
inline constexpr char kLocalization[] = "secondary\\Localization\\Localization";
inline constexpr char kTechnical[] = "secondary\\Technical\\Technical";
inline constexpr char kBaseHtmlHelp[] = "secondary\\BaseHtmlHelp\\BaseHtmlHelp";
inline constexpr char kHelpViewer[] = "helpviewer\\BigHelp";
// The trainer's start-up and top-level handler.
inline constexpr char kApplicationMain[] = ".\\Application";
// Reading other programs' deck files and writing trees as tables.
inline constexpr char kDecks[] = "decks\\DeckFile";

}  // namespace quibrel::source
