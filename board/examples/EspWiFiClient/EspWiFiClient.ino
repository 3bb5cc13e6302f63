// An ESP32 or ESP8266 on Wi-Fi that connects to Tevrano: the PC listens,
// the board dials in. Start Tevrano with the PC's own address on the
// network and a port of your choice as its port:
//
//   tevrano --headless --port listen://192.168.1.20:5800 --script clock.txt --run
//
// (or type listen://192.168.1.20:5800 into the port box). The board prints
// the time and the date that the script sends on its USB serial console; it
// connects again whenever the connection drops, and asks the PC for the time
// when the script does not run. Everything else works as over a cable: the
// same library, the same requests, the same script.
//
// A board on the network can ask for a ping and control the PC's media
// player, as one on a cable can: listen only on a network you trust.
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
// Where Tevrano listens: the PC's address and the port after listen://.
const char* PcAddress = "192.168.1.20";
const uint16_t PcPort = 5800;

WiFiClient connection;
TevranoLink tevrano(connection);
TevranoLinkHealth health(tevrano, 5000);
TevranoClock boardClock;
unsigned long lastTry = 0;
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
    // Wi-Fi reconnects by itself; the connection to the PC is the sketch's.
    if (WiFi.status() == WL_CONNECTED && !connection.connected() && now - lastTry >= 2000) {
        lastTry = now;
        connection.stop();
        if (connection.connect(PcAddress, PcPort))
            Serial.println("connected to Tevrano");
    }
    tevrano.update();
    if (health.update())
        Serial.println(health.up() ? "the PC is there" : "no line from the PC");
    // Asks while nothing comes: the PC answers when its script does not run.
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
