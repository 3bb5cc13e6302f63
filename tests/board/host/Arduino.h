#ifndef TEVRANO_HOST_ARDUINO_H
#define TEVRANO_HOST_ARDUINO_H

// The part of the Arduino core that the library and its examples use, for
// building a sketch on the PC. The test drives it through HostBoard.h: the
// clock, the pins and the serial line (a file descriptor, such as a
// pseudo-terminal's master side that the real program talks to).

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef uint8_t byte;
typedef bool boolean;

enum : uint8_t { LOW = 0, HIGH = 1 };
enum : uint8_t { INPUT = 0, OUTPUT = 1, INPUT_PULLUP = 2 };
enum : uint8_t { DEC = 10, HEX = 16 };
const uint8_t LED_BUILTIN = 13;

unsigned long millis();
// Moves the board's clock on: on the PC nothing waits.
void delay(unsigned long ms);
void yield();
void pinMode(uint8_t pin, uint8_t mode);
int digitalRead(uint8_t pin);
void digitalWrite(uint8_t pin, uint8_t level);

// Texts in flash are ordinary texts here.
class __FlashStringHelper;
#define F(text) (reinterpret_cast<const __FlashStringHelper*>(text))
#define PSTR(text) (text)
#define PROGMEM
inline int strcmp_P(const char* text, const char* flash)
{
    return strcmp(text, flash);
}
inline char* strcpy_P(char* to, const char* flash)
{
    return strcpy(to, flash);
}
inline char* strcat_P(char* to, const char* flash)
{
    return strcat(to, flash);
}
inline int strncmp_P(const char* text, const char* flash, size_t length)
{
    return strncmp(text, flash, length);
}
inline size_t strlen_P(const char* flash)
{
    return strlen(flash);
}
inline uint8_t pgm_read_byte(const void* address)
{
    return *static_cast<const uint8_t*>(address);
}

class Print;

class Printable {
public:
    virtual size_t printTo(Print& to) const = 0;

protected:
    ~Printable() = default;
};

class Print {
public:
    virtual size_t write(uint8_t byte) = 0;
    virtual size_t write(const uint8_t* bytes, size_t length);
    size_t write(const char* text) { return text ? write(reinterpret_cast<const uint8_t*>(text), strlen(text)) : 0; }
    size_t write(const char* bytes, size_t length) { return write(reinterpret_cast<const uint8_t*>(bytes), length); }

    size_t print(const char* text) { return write(text); }
    size_t print(const __FlashStringHelper* text) { return write(reinterpret_cast<const char*>(text)); }
    size_t print(char character) { return write(static_cast<uint8_t>(character)); }
    size_t print(long number, int base = DEC);
    size_t print(unsigned long number, int base = DEC);
    size_t print(int number, int base = DEC) { return print(static_cast<long>(number), base); }
    size_t print(unsigned number, int base = DEC) { return print(static_cast<unsigned long>(number), base); }
    size_t print(const Printable& printable) { return printable.printTo(*this); }
    size_t println() { return write("\r\n"); }
    template <class T>
    size_t println(const T& value)
    {
        return print(value) + println();
    }
    virtual void flush() { }

protected:
    ~Print() = default;
};

class Stream : public Print {
public:
    virtual int available() = 0;
    virtual int read() = 0;
    virtual int peek() = 0;

protected:
    ~Stream() = default;
};

// The board's serial port, on the file descriptor the test gives.
class HardwareSerial : public Stream {
public:
    void begin(unsigned long rate);
    void end() { }
    int available() override;
    int read() override;
    int peek() override;
    size_t write(uint8_t byte) override;
    size_t write(const uint8_t* bytes, size_t length) override;
    using Print::write;
    explicit operator bool() const { return true; }
};

extern HardwareSerial Serial;

#endif
