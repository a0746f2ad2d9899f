// The benchmarks' verdict on a row: a wrong answer fails it whatever its
// time, and fails the benchmark's exit code; a slow row fails only itself.
#include "BenchSupport.h"

#include <QTest>

class VerdictTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsWithRightAnswers()
    {
        QCOMPARE(bench::verdict(true, 0), std::string("pass"));
        QCOMPARE(bench::verdict(false, 0), std::string("FAIL"));
        QCOMPARE(bench::exitCode(), 0);
    }

    void aWrongAnswerFailsTheRowAndTheRun()
    {
        QCOMPARE(bench::verdict(true, 3), std::string("FAIL (3 wrong)"));
        QCOMPARE(bench::exitCode(), 1);
        QCOMPARE(bench::verdict(false, 1), std::string("FAIL (1 wrong)"));
        QCOMPARE(bench::verdict(true, 0), std::string("pass"));
        QCOMPARE(bench::exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(VerdictTest)
#include "tst_verdict.moc"
