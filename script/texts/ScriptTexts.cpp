#include "script/texts/ScriptTexts.h"

namespace {

// The host that the ping example of the help names.
constexpr const char* ExampleHost = "www.wikipedia.org";

const char* const ExampleScriptLines[] = {
    "// Test-Script (A.08)",
    "// Page-1 = System",
    "// Page-2 = OpenHardwareMonitor",
    "// Page-3 = WinAmp",
    "",
    "SPEED=100",
    "",
    "// Page-1",
    "// Date and Time",
    "",
    "PAGE=1",
    "DELAY=10",
    "",
    "DO",
    "GET_SYS_DATE",
    "GET_SYS_TIME",
    "DELAY=5",
    "REPEAT=20",
    "",
    "// Page-2",
    "// OpenHardwareMonitor",
    "",
    "PAGE=2",
    "DELAY=10",
    "",
    "DO",
    "GET_OHM_SENSOR:4",
    "GET_OHM_SENSOR:6",
    "GET_OHM_SENSOR:8",
    "DELAY=2",
    "REPEAT=20",
    "",
    "// Page-3",
    "// WinAmp",
    "",
    "PAGE=3",
    "DELAY=10",
    "",
    "DO",
    "GET_WINAMP_TITLE",
    "GET_WINAMP_LEN",
    "GET_WINAMP_TIME",
    "DELAY=5",
    "REPEAT=20",
    "",
};

const char* const HelpBeforeHost[] = {
    "1. Empty lines will be skipped",
    "2. If a line is not a valid command",
    "the line will be transfered over UART",
    "3. Valid commands are :",
    "",
    "",
    "===================",
    "[Remark Lines]",
    "===================",
    "Syntax : //<Anything>",
    "e.g. : // Hello",
    "",
    "",
    "===================",
    "[set Speed]",
    "===================",
    "Syntax : SPEED=<10...1000>",
    "e.g. : SPEED=100",
    "",
    "",
    "===================",
    "[insert Delay]",
    "===================",
    "Syntax : DELAY=<1...99>",
    "e.g. : DELAY=5",
    "",
    "",
    "===================",
    "[DO/Repeat function]",
    "===================",
    "Syntax : DO",
    "Syntax : REPEAT=<1...99>",
    "e.g. : DO",
    "e.g. : REPEAT=5",
    "",
    "",
    "===================",
    "[get System Data]",
    "===================",
    "Syntax : GET_SYS_DATE",
    "TX : \"GET_SYS_DATE\"",
    "TX : \"Value=25.06.2015\"",
    "",
    "Syntax : GET_SYS_TIME",
    "TX : \"GET_SYS_TIME\"",
    "TX : \"Value=11:16:43\"",
    "",
    "Syntax : PING_IP:<ip-nr>",
};

const char* const HelpAfterHost[] = {
    "TX : \"Value=53\"",
    "",
    "",
    "===================",
    "[get OpenHardwareMonitor Sensor-Values]",
    "===================",
    "Syntax : GET_OHM_SENSOR:<1...99>",
    "e.g. : GET_OHM_SENSOR:9",
    "TX : \"GET_OHM_SENSOR:9\"",
    "TX : \"Value=31.7\"",
    "",
    "",
    "===================",
    "[get WinAmp Data]",
    "===================",
    "Syntax : GET_WINAMP_TITLE",
    "TX : \"GET_WINAMP_TITLE\"",
    "TX : \"Value=Thriller\"",
    "",
    "Syntax : GET_WINAMP_STATUS",
    "TX : \"GET_WINAMP_STATUS\"",
    "TX : \"Value=PLAY\"",
    "",
    "Syntax : GET_WINAMP_TIME",
    "TX : \"GET_WINAMP_TIME\"",
    "TX : \"Value=00:23\"",
    "",
    "Syntax : GET_WINAMP_LEN",
    "TX : \"GET_WINAMP_LEN\"",
    "TX : \"Value=05:31\"",
    "",
    "",
    "===================",
    "[WinAmp functions]",
    "===================",
    "",
    "Syntax : SET_WINAMP_VOL=<0...255>",
    "e.g : SET_WINAMP_VOL=128",
    "",
    "Syntax : WINAMP_PLAY",
    "Syntax : WINAMP_STOP",
    "Syntax : WINAMP_PAUSE",
    "Syntax : WINAMP_NEXT",
    "Syntax : WINAMP_PREV",
};

// Beyond the 94 items the program has always had: the line of the user's own
// layout.
const char* const HelpOfFormat[] = {
    "",
    "",
    "===================",
    "[send a Line of your own]",
    "===================",
    "Syntax : FORMAT=<text with ${NAME}>",
    "e.g. : FORMAT=CPU:${OHM_SENSOR:4|.0f}",
    "TX : \"CPU:32\"",
    "",
    "NAME : SYS_DATE, SYS_TIME,",
    "PING_IP:<host>, OHM_SENSOR:<1...99>,",
    "WINAMP_TITLE, WINAMP_STATUS,",
    "WINAMP_TIME, WINAMP_LEN,",
    "DATE:<pattern>, TIME:<pattern>,",
    "SENSOR:<identifier>,",
    "VAR:<name>, CMD:<name>",
    "Format : ${NAME|>5.1f} ${NAME|<20.20}",
    "JSON : ${NAME|json}",
    "$$ : one $",
};

}

QString exampleScriptText()
{
    QString text;
    for (const char* line : ExampleScriptLines)
        text += QLatin1String(line) + QLatin1Char('\n');
    return text;
}

QStringList commandHelpItems()
{
    QStringList items;
    for (const char* line : HelpBeforeHost)
        items << QLatin1String(line);
    items << QStringLiteral("e.g. : PING_IP:%1").arg(QLatin1String(ExampleHost));
    items << QStringLiteral("TX : \"PING_IP:%1\"").arg(QLatin1String(ExampleHost));
    for (const char* line : HelpAfterHost)
        items << QLatin1String(line);
    for (const char* line : HelpOfFormat)
        items << QLatin1String(line);
    return items;
}
