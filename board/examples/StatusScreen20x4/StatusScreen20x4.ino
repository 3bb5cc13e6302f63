// A PC status screen on a 20x4 LCD: the clock and the date, the CPU load as
// a bar, a temperature, and the media player's title, scrolling, with its
// position. Two pages take turns every eight seconds, or at a button.
//
// Tevrano script: StatusScreen20x4.txt, beside this sketch. It sends the
// values every two seconds. When the PC is silent for five seconds (asleep,
// Tevrano ended), the screen says so and shows the board's own clock, set
// from the last time the PC sent; the board asks the PC for the time every
// three seconds meanwhile, so that it sees Tevrano back even before the
// script runs again.
//
// Set the display's character set to "HD44780" on Tevrano's "Options" page,
// so that accented letters of a title reach the LCD as its own characters.
//
// Wiring (as in the LiquidCrystal examples): LCD RS pin 12, E pin 11,
// D4 to D7 pins 5, 4, 3, 2, R/W to GND, contrast from a 10k potentiometer;
// a button from pin 7 to GND. USB to the PC, Tevrano at 115200 bd.

#include <LiquidCrystal.h>
#include <Tevrano.h>

// The sensor numbers of the script.
const uint8_t LoadSensor = 1;
const uint8_t TemperatureSensor = 2;
const uint8_t Columns = 20;
const uint8_t Rows = 4;
const uint8_t ButtonPin = 7;
const unsigned long PageMs = 8000;
const unsigned long LostAfterMs = 5000;
const unsigned long AskEveryMs = 3000;
const char Degree = '\xDF';  // in the HD44780's own character set

LiquidCrystal lcd(12, 11, 5, 4, 3, 2);
TevranoLink tevrano(Serial);
TevranoLinkHealth health(tevrano, LostAfterMs);
TevranoClock boardClock;
TevranoScreen<Columns, Rows> screen;
TevranoScroller title(Columns);
TevranoBar loadBar(11, 0, 100);
TevranoBar positionBar(Columns, 0, 1);

// The latest values, as the script sent them.
long load = -1;        // in %, -1 unknown
long temperature = 0;  // in tenths of a degree
bool hasTemperature = false;
char status[6] = "";    // "PLAY", "PAUSE", "STOP"
char position[6] = "";  // "1.23"
char length[6] = "";
long positionSeconds = 0;
long lengthSeconds = 0;
unsigned long lastAsked = 0;

// "3.07" (minutes and seconds, with the PC's decimal separator) in seconds.
long playerSeconds(const char* text)
{
    long minutesAndSeconds = 0;
    if (!tevranoParseDecimal(text, 2, &minutesAndSeconds))
        return 0;
    return minutesAndSeconds / 100 * 60 + minutesAndSeconds % 100;
}

void copyText(char* to, size_t size, const char* from)
{
    strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// A value came: the page shows it at once rather than at its next refresh.
bool valueCame = false;

void gotValue(const char* command, const char* value)
{
    valueCame = true;
    if (strcmp_P(command, PSTR("GET_SYS_TIME")) == 0) {
        boardClock.setTime(value, millis());
    } else if (strcmp_P(command, PSTR("GET_SYS_DATE")) == 0) {
        boardClock.setDate(value);
    } else if (TevranoProtocol::sensorNumber(command) == LoadSensor) {
        if (!tevranoParseDecimal(value, 0, &load))
            load = -1;
    } else if (TevranoProtocol::sensorNumber(command) == TemperatureSensor) {
        hasTemperature = tevranoParseDecimal(value, 1, &temperature) != 0;
    } else if (strcmp_P(command, PSTR("GET_WINAMP_TITLE")) == 0) {
        title.setText(value);
    } else if (strcmp_P(command, PSTR("GET_WINAMP_STATUS")) == 0) {
        copyText(status, sizeof status, value);
    } else if (strcmp_P(command, PSTR("GET_WINAMP_TIME")) == 0) {
        copyText(position, sizeof position, value);
        positionSeconds = playerSeconds(value);
    } else if (strcmp_P(command, PSTR("GET_WINAMP_LEN")) == 0) {
        copyText(length, sizeof length, value);
        lengthSeconds = playerSeconds(value);
    }
}

void gotDate(const TevranoAnswer& answer)
{
    if (answer.isValue())
        boardClock.setDate(answer.value);
}

// The answer to the board's own question; NACK while the script runs.
// The date is asked next, from loop(): after answers that came late the
// library lets the line settle before it sends another request.
bool askDate = false;

void gotTime(const TevranoAnswer& answer)
{
    if (!answer.isValue())
        return;
    boardClock.setTime(answer.value, millis());
    askDate = true;
}

// Row texts are built here, then shown by the screen, which writes only
// what changed.
char row[Columns + 1];

void showClockRow(uint8_t rowNumber)
{
    char date[11];
    boardClock.formatTime(millis(), row);
    boardClock.formatDate(millis(), date);
    strcat_P(row, PSTR("  "));
    strcat(row, date);
    screen.show(lcd, rowNumber, row);
}

void showLoadRow(uint8_t rowNumber)
{
    strcpy_P(row, PSTR("CPU     "));
    if (load >= 0) {
        char number[14];
        tevranoFormatDecimal(number, load, 0);
        const uint8_t digits = static_cast<uint8_t>(strlen(number));
        // Right-aligned in "CPU nnn%".
        memcpy(row + 7 - (digits > 3 ? 3 : digits), number, digits > 3 ? 3 : digits);
        row[7] = '%';
    }
    row[8] = ' ';
    loadBar.render(load < 0 ? 0 : load, row + 9);
    screen.show(lcd, rowNumber, row);
}

void showTemperatureRow(uint8_t rowNumber)
{
    strcpy_P(row, PSTR("Temperature "));
    char number[14];
    tevranoFormatDecimal(number, temperature, 1);
    if (hasTemperature && strlen(number) <= 6) {
        strcat(row, number);
        const size_t end = strlen(row);
        row[end] = Degree;
        row[end + 1] = 'C';
        row[end + 2] = '\0';
    } else {
        strcat_P(row, PSTR("?"));
    }
    screen.show(lcd, rowNumber, row);
}

void showTitleRow(uint8_t rowNumber)
{
    title.frame(millis(), row);
    screen.show(lcd, rowNumber, row);
}

void statusPage(bool entered)
{
    if (entered)
        screen.forget();
    showClockRow(0);
    showLoadRow(1);
    showTemperatureRow(2);
    showTitleRow(3);
}

void playerPage(bool entered)
{
    if (entered)
        screen.forget();
    showTitleRow(0);
    // "PLAY  1.23 / 3.20"
    strcpy(row, status);
    strcat_P(row, PSTR("      "));
    row[6] = '\0';
    strcat(row, position);
    strcat_P(row, PSTR(" / "));
    strcat(row, length);
    screen.show(lcd, 1, row);
    // Empty while the length is unknown (no player, a stream).
    positionBar.setRange(0, lengthSeconds > 0 ? lengthSeconds : 1);
    positionBar.render(lengthSeconds > 0 ? positionSeconds : 0, row);
    screen.show(lcd, 2, row);
    showLoadRow(3);
}

const TevranoPage pageTable[] = {statusPage, playerPage};
TevranoPages pages(pageTable, 2, PageMs);

// While the PC is away: its clock goes on here.
void lostPage()
{
    strcpy_P(row, PSTR("No line from the PC"));
    screen.show(lcd, 0, row);
    showClockRow(1);
    strcpy_P(row, PSTR("for "));
    char number[14];
    tevranoFormatDecimal(number, static_cast<long>(health.silence() / 1000), 0);
    strcat(row, number);
    strcat_P(row, PSTR(" s"));
    screen.show(lcd, 2, row);
    strcpy_P(row, PSTR("(the board's clock)"));
    screen.show(lcd, 3, row);
}

bool buttonWasDown = false;
unsigned long buttonChangedAt = 0;

// True once for each press, after 30 ms of bouncing.
bool buttonPressed()
{
    const bool down = digitalRead(ButtonPin) == LOW;
    const unsigned long now = millis();
    if (down == buttonWasDown || now - buttonChangedAt < 30)
        return false;
    buttonWasDown = down;
    buttonChangedAt = now;
    return down;
}

void setup()
{
    tevrano.begin(115200);
    tevrano.onValue(gotValue);
    pinMode(ButtonPin, INPUT_PULLUP);
    lcd.begin(Columns, Rows);
    loadBar.defineGlyphs(lcd);
    lcd.clear();
    strcpy_P(row, PSTR("Waiting for the PC"));
    screen.show(lcd, 0, row);
}

void loop()
{
    tevrano.update();
    const unsigned long now = millis();
    if (health.update() && health.up())
        pages.redraw();
    // Asks until the PC answers: at the start, and while it is away.
    if (!health.up() && now - lastAsked >= AskEveryMs && !tevrano.busy()) {
        lastAsked = now;
        tevrano.getTime(gotTime);
    }
    if (askDate && !tevrano.busy())
        askDate = !tevrano.getDate(gotDate);
    if (health.lost()) {
        lostPage();
        return;
    }
    if (!health.up())
        return;
    if (buttonPressed())
        pages.next();
    if (valueCame)
        pages.refresh();
    valueCame = false;
    pages.update(now);
}
