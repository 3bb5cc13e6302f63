// An ESP32 or ESP8266 on Wi-Fi that waits for Tevrano: the board listens,
// the PC connects. Start Tevrano with the board's address (the sketch prints
// it at start) and the port below:
//
//   tevrano --headless --port socket://192.168.1.50:5800 --script clock.txt --run
//
// (or type socket://... into the port box). The board takes one connection
// at a time; a new one replaces the old, so that a PC that went away and
// comes back is served again. It prints the script's time and date on its
// USB serial console, and asks the PC for the time when nothing comes.
// (WiFiServer::accept() is in the ESP32 core from 2.0 and the ESP8266 core
// from 3.0.)
//
// Anyone on the network who reaches the port can feed the board: listen on a
// network you trust.
//
// Tevrano script: any that sends GET_SYS_TIME and GET_SYS_DATE, such as
// the StatusScreen20x4 example's.

#if defined(ARDUINO_ARCH_ESP8266)
#include <ESP8266WiFi.h>
#else
#include <WiFi.h>
#endif
#include <Tevrano.h>

const char* WifiName = "your network";
const char* WifiPassword = "its password";
const uint16_t ListenPort = 5800;

WiFiServer server(ListenPort);
WiFiClient connection;
TevranoLink tevrano(connection);
TevranoLinkHealth health(tevrano, 5000);
TevranoClock boardClock;
bool listening = false;
unsigned long lastAsked = 0;
unsigned long lastShown = 0;

void gotValue(const char* command, const char* value)
{
    if (strcmp(command, "GET_SYS_TIME") == 0)
        boardClock.setTime(value, millis());
    else if (strcmp(command, "GET_SYS_DATE") == 0)
        boardClock.setDate(value);
}

void gotTime(const TevranoAnswer& answer)
{
    if (answer.isValue())
        boardClock.setTime(answer.value, millis());
}

void setup()
{
    Serial.begin(115200);
    WiFi.mode(WIFI_STA);
    WiFi.begin(WifiName, WifiPassword);
    tevrano.onValue(gotValue);
}

void loop()
{
    const unsigned long now = millis();
    if (!listening && WiFi.status() == WL_CONNECTED) {
        server.begin();
        listening = true;
        Serial.print("Tevrano's port: socket://");
        Serial.print(WiFi.localIP());
        Serial.print(':');
        Serial.println(ListenPort);
    }
    // The link works on `connection`: a new PC takes its place.
    WiFiClient next = server.accept();
    if (next) {
        connection.stop();
        connection = next;
        Serial.println("Tevrano connected");
    }
    tevrano.update();
    if (health.update())
        Serial.println(health.up() ? "the PC is there" : "no line from the PC");
    if (!health.up() && connection.connected() && now - lastAsked >= 3000 && !tevrano.busy()) {
        lastAsked = now;
        tevrano.getTime(gotTime);
    }
    if (now - lastShown >= 1000 && boardClock.hasTime()) {
        lastShown = now;
        char time[9];
        char date[11];
        boardClock.formatTime(now, time);
        boardClock.formatDate(now, date);
        Serial.print(time);
        Serial.print(' ');
        Serial.println(date);
    }
}
