// A PC status screen on a 16x2 LCD, in two pages that take turns every six
// seconds, or at a button:
//
//   12:34:56  42.5°C      Artist - Title (scrolling)
//   CPU ||||||    45%     PLAY
//
// Tevrano script: StatusScreen16x2.txt, beside this sketch. When the PC is
// silent for five seconds the screen shows "PC link lost" and the board's
// own clock, set from the last time the PC sent; it asks the PC for the time
// every three seconds until it answers.
//
// Choose the "HD44780" character set on Tevrano's "Options" page.
//
// Wiring (as in the LiquidCrystal examples): LCD RS pin 12, E pin 11,
// D4 to D7 pins 5, 4, 3, 2, R/W to GND, contrast from a 10k potentiometer;
// a button from pin 7 to GND. USB to the PC, Tevrano at 115200 bd.

#include <LiquidCrystal.h>
#include <Tevrano.h>

const uint8_t LoadSensor = 1;
const uint8_t TemperatureSensor = 2;
const uint8_t Columns = 16;
const uint8_t ButtonPin = 7;
const char Degree = '\xDF';

LiquidCrystal lcd(12, 11, 5, 4, 3, 2);
TevranoLink tevrano(Serial);
TevranoLinkHealth health(tevrano, 5000);
TevranoClock boardClock;
TevranoScreen<Columns, 2> screen;
TevranoScroller title(Columns);
TevranoBar loadBar(8, 0, 100);

long load = -1;        // in %, -1 unknown
long temperature = 0;  // in tenths of a degree
bool hasTemperature = false;
char status[6] = "";
unsigned long lastAsked = 0;
char row[Columns + 1];

// A value came: the page shows it at once rather than at its next refresh.
bool valueCame = false;

void gotValue(const char* command, const char* value)
{
    valueCame = true;
    if (strcmp_P(command, PSTR("GET_SYS_TIME")) == 0) {
        boardClock.setTime(value, millis());
    } else if (TevranoProtocol::sensorNumber(command) == LoadSensor) {
        if (!tevranoParseDecimal(value, 0, &load))
            load = -1;
    } else if (TevranoProtocol::sensorNumber(command) == TemperatureSensor) {
        hasTemperature = tevranoParseDecimal(value, 1, &temperature) != 0;
    } else if (strcmp_P(command, PSTR("GET_WINAMP_TITLE")) == 0) {
        title.setText(value);
    } else if (strcmp_P(command, PSTR("GET_WINAMP_STATUS")) == 0) {
        strncpy(status, value, sizeof status - 1);
    }
}

void gotTime(const TevranoAnswer& answer)
{
    if (answer.isValue())
        boardClock.setTime(answer.value, millis());
}

// "12:34:56  42.5°C"
void showClockAndTemperature()
{
    boardClock.formatTime(millis(), row);
    char number[14];
    tevranoFormatDecimal(number, temperature, 1);
    if (hasTemperature && strlen(number) <= 5) {
        const uint8_t start = static_cast<uint8_t>(Columns - 2 - strlen(number));
        memset(row + 8, ' ', start - 8);
        strcpy(row + start, number);
        row[Columns - 2] = Degree;
        row[Columns - 1] = 'C';
        row[Columns] = '\0';
    }
    screen.show(lcd, 0, row);
}

// "CPU ||||||||  45%": the bar in eight cells (40 steps).
void showLoad()
{
    strcpy_P(row, PSTR("CPU "));
    loadBar.render(load < 0 ? 0 : load, row + 4);
    strcat_P(row, PSTR("    "));
    if (load >= 0) {
        char number[14];
        tevranoFormatDecimal(number, load > 999 ? 999 : load, 0);
        strcpy(row + Columns - 1 - strlen(number), number);
        strcat_P(row, PSTR("%"));
    }
    screen.show(lcd, 1, row);
}

void statusPage(bool entered)
{
    if (entered)
        screen.forget();
    showClockAndTemperature();
    showLoad();
}

void playerPage(bool entered)
{
    if (entered)
        screen.forget();
    title.frame(millis(), row);
    screen.show(lcd, 0, row);
    screen.show(lcd, 1, status);
}

const TevranoPage pageTable[] = {statusPage, playerPage};
TevranoPages pages(pageTable, 2, 6000);

void lostPage()
{
    strcpy_P(row, PSTR("PC link lost"));
    screen.show(lcd, 0, row);
    boardClock.formatTime(millis(), row);
    screen.show(lcd, 1, row);
}

bool buttonWasDown = false;
unsigned long buttonChangedAt = 0;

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
    lcd.begin(Columns, 2);
    loadBar.defineGlyphs(lcd);
    lcd.clear();
    strcpy_P(row, PSTR("Waiting for PC"));
    screen.show(lcd, 0, row);
}

void loop()
{
    tevrano.update();
    const unsigned long now = millis();
    if (health.update() && health.up())
        pages.redraw();
    if (!health.up() && now - lastAsked >= 3000 && !tevrano.busy()) {
        lastAsked = now;
        tevrano.getTime(gotTime);
    }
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
