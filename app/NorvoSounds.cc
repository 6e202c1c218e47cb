/*
 * Synthesises the two notification chimes as in-memory WAV files and plays them through an
 * external player. Chime renders each note as a sine wave plus a quieter second harmonic, shaped
 * by a 10 ms attack and an exponential decay. It then wraps the 16-bit samples in a 44-byte RIFF
 * header. Play caches the bytes in a file and launches the first player it finds.
 */
#include "app/NorvoSounds.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cmath>
#include <vector>

#include "messaging/base/logging.h"

namespace norvopc::NorvoSounds {

namespace {

constexpr int kRate = 22050;

void Append16(QByteArray* b, quint16 v) {
  char d[2];
  qToLittleEndian(v, d);
  b->append(d, 2);
}
void Append32(QByteArray* b, quint32 v) {
  char d[4];
  qToLittleEndian(v, d);
  b->append(d, 4);
}

// Notes (Hz) played one after another, each with a soft attack and a decaying tail.
QByteArray Chime(const std::vector<double>& notes, double note_seconds) {
  std::vector<qint16> samples;
  const int per_note = static_cast<int>(kRate * note_seconds);
  for (size_t n = 0; n < notes.size(); ++n) {
    const bool last = n + 1 == notes.size();
    // The last note rings twice as long and decays more slowly. For sound 800 each note is
    // int(22050 × 0.12) = 2646 samples, so the chime has 2646 + 5292 = 7938 samples, or 15876 data
    // bytes.
    const int count = last ? per_note * 2 : per_note;
    for (int i = 0; i < count; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // The note reaches full level after 220.5 samples, which is 10 ms.
      const double attack = std::min(1.0, i / (kRate * 0.01));
      const double decay = std::exp(-t * (last ? 4.0 : 6.0));
      const double v =
          std::sin(2 * M_PI * notes[n] * t) * 0.7 + std::sin(4 * M_PI * notes[n] * t) * 0.15;
      // v peaks at 0.85, and halving it keeps the product within the 16-bit range.
      samples.push_back(static_cast<qint16>(v * attack * decay * 0.5 * 32767));
    }
  }
  QByteArray wav;
  const quint32 data_bytes = static_cast<quint32>(samples.size() * 2);
  wav.append("RIFF");
  // The RIFF size counts everything after its own 8 bytes: the 36 header bytes plus the data,
  // which is 15912 for sound 800.
  Append32(&wav, 36 + data_bytes);
  wav.append("WAVEfmt ");
  Append32(&wav, 16);
  Append16(&wav, 1);  // PCM
  Append16(&wav, 1);  // mono
  Append32(&wav, kRate);
  Append32(&wav, kRate * 2);
  Append16(&wav, 2);
  Append16(&wav, 16);
  wav.append("data");
  Append32(&wav, data_bytes);
  for (qint16 s : samples) Append16(&wav, static_cast<quint16>(s));
  return wav;
}

}  // namespace

QByteArray Wave(int id) {
  if (id == 800) return Chime({659.25, 987.77}, 0.12);          // rising: online
  if (id == 801) return Chime({783.99, 783.99, 1046.5}, 0.09);  // a call: update
  return QByteArray();
}

void Play(int id) {
  const QByteArray wav = Wave(id);
  if (wav.isEmpty()) return;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  const QString path = dir + QStringLiteral("/norvo-sound-%1.wav").arg(id);
  QFile file(path);
  // The cached file is rewritten only when it is missing or has another size, so repeat plays
  // reuse it.
  if (!file.exists() || file.size() != wav.size()) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(wav) != wav.size()) {
      LOG(LS_WARNING) << "norvopc::NorvoSounds::Play - cannot write " << path.toStdString();
      return;
    }
    file.close();
  }
  // Only the first player found is started, detached, and its outcome is not checked.
  for (const char* player : {"paplay", "pw-play", "aplay"}) {
    const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(player));
    if (exe.isEmpty()) continue;
    QStringList args;
    if (QLatin1String(player) == QLatin1String("aplay")) args << QStringLiteral("-q");
    args << path;
    QProcess::startDetached(exe, args);
    return;
  }
}

}  // namespace norvopc::NorvoSounds
