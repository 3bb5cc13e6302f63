// One line that carries several values: "CPU:45,RAM:30", as a
// Tevrano script's FORMAT= line builds it from a template. The sketch splits
// it into its named fields and shows them on a 16x2 LCD:
//
//   CPU ||||||   45%
//   RAM |||      30%
//
// A value the PC cannot read ("?") shows as
// "--". The same few lines read any such layout: change the names.
//
// Tevrano script: FormatLine.txt, beside this sketch.
//
// Wiring (as in the LiquidCrystal examples): LCD RS pin 12, E pin 11,
// D4 to D7 pins 5, 4, 3, 2, R/W to GND. USB to the PC, Tevrano at 115200 bd.

#include <LiquidCrystal.h>
#include <Tevrano.h>

const uint8_t Columns = 16;

LiquidCrystal lcd(12, 11, 5, 4, 3, 2);
TevranoLink tevrano(Serial);
TevranoLinkHealth health(tevrano, 5000);
TevranoScreen<Columns, 2> screen;
TevranoBar bar(7, 0, 100);

// The line is split in place, so it is copied first: the text a handler
// gets changes with the next line.
char line[TevranoProtocol::MaxLineLength + 1];
TevranoFields fields;
char row[Columns + 1];

// "CPU |||||||  45%", or "--" for a value that is missing or no number.
void showPercent(uint8_t rowNumber, const char* name)
{
    long percent = 0;
    const bool known = fields.number(name, 0, &percent);
    strncpy(row, name, 3);
    row[3] = ' ';
    bar.render(known ? percent : 0, row + 4);
    strcat_P(row, PSTR("     "));
    char number[14] = "--";
    if (known)
        tevranoFormatDecimal(number, percent > 999 ? 999 : percent, 0);
    strcpy(row + Columns - 1 - strlen(number), number);
    strcat_P(row, PSTR("%"));
    screen.show(lcd, rowNumber, row);
}

void gotLine(const char* text)
{
    strncpy(line, text, sizeof line - 1);
    line[sizeof line - 1] = '\0';
    fields.split(line, ',');
    showPercent(0, "CPU");
    showPercent(1, "RAM");
}

void setup()
{
    tevrano.begin(115200);
    tevrano.onLine(gotLine);
    lcd.begin(Columns, 2);
    bar.defineGlyphs(lcd);
    lcd.clear();
    strcpy_P(row, PSTR("Waiting for PC"));
    screen.show(lcd, 0, row);
}

void loop()
{
    tevrano.update();
    if (health.update() && health.lost()) {
        strcpy_P(row, PSTR("PC link lost"));
        screen.show(lcd, 0, row);
        screen.show(lcd, 1, "");
    }
}
