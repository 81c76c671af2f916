// Targets as the user writes them: what each good one asks for, and the message a bad one gets.

#include "outputs/TargetLock.h"
#include "outputs/Targets.h"
#include "tests/support/LockHolder.h"

#include <QVariant>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct Row
{
    const char* Text;
    // For a good target: what it parses to, as its kind and the fields of that kind's address;
    // for a bad one: a piece of the message.
    const char* Expect;
    bool Good;
};

// A parsed address, written as its kind and its fields.
std::string Describe(const TTargetSpec& s)
{
    const auto text = [](auto... fields) {
        QStringList words;
        (words << ... << QVariant(fields).toString());
        return words.join(u' ').toStdString();
    };
    if (const auto* a = std::get_if<TParportAddress>(&s.Address))
        return text(QStringLiteral("parport"), a->Device);
    if (const auto* a = std::get_if<TSerialAddress>(&s.Address))
        return text(QStringLiteral("serial"), a->Device, a->Baud);
    if (const auto* a = std::get_if<TLcusAddress>(&s.Address))
        return text(QStringLiteral("lcus"), a->Device, a->Channels);
    if (const auto* a = std::get_if<TGpioAddress>(&s.Address)) {
        QStringList lines;
        for (unsigned line : a->Lines)
            lines << QString::number(line);
        return text(QStringLiteral("gpio"), a->Chip, lines.join(u','), a->ActiveLow ? 1 : 0);
    }
    if (const auto* a = std::get_if<TModbusAddress>(&s.Address))
        return a->Tcp ? text(QStringLiteral("modbus-tcp"), a->Host, a->Port, a->Unit)
                      : text(QStringLiteral("modbus"), a->Device, a->Baud, a->Unit);
    const auto& a = std::get<TMqttAddress>(s.Address);
    return text(QStringLiteral("mqtt"), a.Secure ? 1 : 0, a.User, a.Host, a.Port,
                a.Topics.join(u','));
}

} // namespace

TEST(Targets, GoodOnesParseAndBadOnesSayWhy)
{
    const Row rows[] = {
        {"parport:/dev/parport0", "parport /dev/parport0", true},
        {"serial:/dev/ttyUSB0", "serial /dev/ttyUSB0 9600", true},
        {"serial:/dev/ttyACM0:115200", "serial /dev/ttyACM0 115200", true},
        {"gpio:gpiochip0:17,18,27,22,23,24", "gpio gpiochip0 17,18,27,22,23,24 0", true},
        {"gpio:gpiochip0:5,6,13,19,26,21:active-low", "gpio gpiochip0 5,6,13,19,26,21 1", true},
        {"mqtt://192.168.1.50/regleta", "mqtt 0  192.168.1.50 0 regleta", true},
        {"mqtt://profe@broker.local:1884/a,b,c,d,e,f", "mqtt 0 profe broker.local 1884 a,b,c,d,e,f",
         true},
        {"mqtts://aula.example.org/regleta", "mqtt 1  aula.example.org 0 regleta", true},
        {"mqtt://[::1]:1884/regleta", "mqtt 0  ::1 1884 regleta", true},
        {"lcus:/dev/ttyUSB0", "lcus /dev/ttyUSB0 4", true},
        {"lcus:/dev/ttyUSB1:1", "lcus /dev/ttyUSB1 1", true},
        {"lcus:/dev/ttyUSB1:8", "lcus /dev/ttyUSB1 8", true},
        {"modbus:/dev/ttyUSB0", "modbus /dev/ttyUSB0 9600 1", true},
        {"modbus:/dev/ttyUSB0:19200", "modbus /dev/ttyUSB0 19200 1", true},
        {"modbus:/dev/ttyUSB0:9600:247", "modbus /dev/ttyUSB0 9600 247", true},
        {"modbus-tcp://192.168.1.60/1", "modbus-tcp 192.168.1.60 502 1", true},
        {"modbus-tcp://rele.local:1502/3", "modbus-tcp rele.local 1502 3", true},

        {"", "las salidas son", false},
        {"usb:/dev/ttyUSB0", "las salidas son", false},
        {"parport:", "parport:DISPOSITIVO", false},
        {"serial:", "serial:DISPOSITIVO", false},
        {"serial:/dev/ttyUSB0:rapido", "«rapido» no es una velocidad", false},
        {"serial:/dev/ttyUSB0:0", "«0» no es una velocidad", false},
        {"serial:/dev/ttyUSB0:7", "«7» no es una velocidad", false},
        {"serial:/dev/ttyUSB0:123457", "«123457» no es una velocidad", false},
        {"gpio:gpiochip0:1,2,3,4,5", "seis líneas", false},
        {"gpio:gpiochip0:1,2,3,4,5,x", "«x» no es un número de línea", false},
        {"gpio:gpiochip0:1,2,3,4,5,5", "dos salidas", false},
        {"gpio:gpiochip0:1,2,3,4,5,6:active-high", "active-low", false},
        {"mqtt://profe:secreto@broker/regleta", "archivo de configuración", false},
        {"mqtt:///regleta", "falta el servidor", false},
        {"mqtt://broker:65536/regleta", "puerto", false},
        {"mqtt://broker:abc/regleta", "puerto", false},
        {"mqtt://broker:+1883/regleta", "puerto", false},
        {"mqtt://profe@broker:0/regleta", "puerto", false},
        {"mqtt://[::1]:/regleta", "puerto", false},
        {"mqtt://broker", "un tema, o seis", false},
        {"mqtt://broker/a,b", "un tema, o seis", false},
        {"mqtt://broker/casa/regleta", "un tema, o seis", false},
        {"mqtt://broker/a+b", "un tema, o seis", false},
        {"mqtt://broker/#", "sobra", false},
        {"lcus:", "lcus:DISPOSITIVO", false},
        {"lcus:/dev/ttyUSB0:3", "«3» no es un número de relés", false},
        {"lcus:/dev/ttyUSB0:16", "«16» no es un número de relés", false},
        {"lcus:/dev/ttyUSB0:4:9600", "lcus:DISPOSITIVO", false},
        {"modbus:", "modbus:DISPOSITIVO", false},
        {"modbus:/dev/ttyUSB0:9601", "«9601» no es una velocidad", false},
        {"modbus:/dev/ttyUSB0:9600:0", "«0» no es un número de unidad", false},
        {"modbus:/dev/ttyUSB0:9600:248", "«248» no es un número de unidad", false},
        {"modbus:/dev/ttyUSB0:9600:1:2", "modbus:DISPOSITIVO", false},
        {"modbus-tcp://192.168.1.60", "falta el número de unidad", false},
        {"modbus-tcp://192.168.1.60/0", "«0» no es un número de unidad", false},
        {"modbus-tcp://192.168.1.60/uno", "«uno» no es un número de unidad", false},
        {"modbus-tcp://192.168.1.60:65536/1", "puerto", false},
        {"modbus-tcp://192.168.1.60:0/1", "puerto", false},
        {"modbus-tcp:///1", "modbus-tcp://SERVIDOR", false},
    };
    for (const Row& row : rows) {
        TTargetSpec spec;
        QString error;
        const QString text = QString::fromUtf8(row.Text);
        const bool good = ParseTarget(text, spec, error);
        EXPECT_EQ(good, row.Good) << row.Text << ": " << error.toStdString();
        if (good && row.Good) {
            EXPECT_EQ(Describe(spec), row.Expect) << row.Text;
            EXPECT_EQ(spec.Name, text) << row.Text;
        } else if (!good) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(row.Expect)))
                << row.Text << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(u'"' + text + u'"')) << "the message quotes the text";
        }
    }
}

// One program at a time drives a target: a process that holds its lock is named to the next
// one, and the lock goes with the process however it ends (killed here).
TEST(TargetLock, HeldByOneProcessAndGoneWithIt)
{
    char runtime[] = "/tmp/prvardo-lock.XXXXXX";
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime, 1), 0);
    const QString key = QStringLiteral("serial:/dev/ttyUSB0");
    TLockHolder holder(key);
    TTargetLock lock(key);
    QString other;
    EXPECT_FALSE(lock.Take(other));
    EXPECT_TRUE(other.contains(QString::number(holder.Pid()))) << other.toStdString();
    holder.Kill();
    EXPECT_TRUE(lock.Take(other));
    lock.Release();
    std::filesystem::remove_all(runtime);
}
