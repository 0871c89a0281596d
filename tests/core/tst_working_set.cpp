#include "platform/working_set.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace pelarin;

namespace {
constexpr qsizetype mappingBytes = qsizetype(8) * 1024 * 1024;

// The resident kilobytes of the mapping that starts at the address.
qint64 residentKb(const void* start)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    const QByteArray head = QByteArray::number(quintptr(start), 16) + '-';
    bool inside = false;
    // A /proc file reports no size, so atEnd() cannot be asked.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // A mapping's first line starts with its address in lower-case hex;
        // its fields ("Rss:", "VmFlags:") with a capital.
        const char first = line.isEmpty() ? 0 : line.at(0);
        if ((first >= '0' && first <= '9') || (first >= 'a' && first <= 'f')) {
            inside = line.startsWith(head);
        } else if (inside && line.startsWith("Rss:")) {
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// A file of the given size on a real file system (tmpfs pages are only ever swapped), flushed to disk.
class MappedFile {
public:
    MappedFile(const QString& path, int protection)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(mappingBytes, 'x')) != mappingBytes ||
            !file.flush() || ::fsync(file.handle()) != 0) {
            return;
        }
        file.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        void* at = ::mmap(nullptr, size_t(mappingBytes), protection, MAP_PRIVATE, fd, 0);
        ::close(fd);
        m_data = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
    }
    ~MappedFile()
    {
        if (m_data) {
            ::munmap(m_data, size_t(mappingBytes));
        }
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    char* data() const { return m_data; }
    // Reads every page, as drawing with a font does.
    int touch() const
    {
        int sum = 0;
        for (qsizetype i = 0; i < mappingBytes; i += 4096) {
            sum += static_cast<volatile char*>(m_data)[i];
        }
        return sum;
    }

private:
    char* m_data = nullptr;
};
} // namespace

class TestWorkingSet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A read-only file mapping only we hold leaves the resident set; what
    // was written into a private mapping (relocations made read-only
    // afterwards, writable data) stays as written.
    void trimsReadOnlyFilesAndKeepsWrittenPages()
    {
        QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/working-set-XXXXXX"));
        QVERIFY(dir.isValid());
        const MappedFile font(dir.filePath(QStringLiteral("font")), PROT_READ);
        const MappedFile relocated(dir.filePath(QStringLiteral("relocated")), PROT_READ | PROT_WRITE);
        const MappedFile data(dir.filePath(QStringLiteral("data")), PROT_READ | PROT_WRITE);
        QVERIFY(font.data() && relocated.data() && data.data());
        QCOMPARE(font.touch(), 'x' * int(mappingBytes / 4096));
        for (qsizetype i = 0; i < mappingBytes; i += 4096) {
            relocated.data()[i] = 'r';
            data.data()[i] = 'd';
        }
        QVERIFY(::mprotect(relocated.data(), size_t(mappingBytes), PROT_READ) == 0);
        QCOMPARE(residentKb(font.data()), mappingBytes / 1024);

        if (!trimWorkingSet()) {
            QSKIP("this kernel reclaims no pages on request");
        }
        QVERIFY2(residentKb(font.data()) < mappingBytes / 1024 / 4,
                 qPrintable(QString::number(residentKb(font.data()))));
        QCOMPARE(font.touch(), 'x' * int(mappingBytes / 4096)); // read again from the file
        for (qsizetype i = 0; i < mappingBytes; i += 4096) {
            QCOMPARE(relocated.data()[i], 'r');
            QCOMPARE(data.data()[i], 'd');
        }
    }
};

QTEST_GUILESS_MAIN(TestWorkingSet)
#include "tst_working_set.moc"
