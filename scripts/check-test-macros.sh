#!/bin/sh
# Fails when a test under tests/ uses QtTest's checking macros. The tests run
# under GoogleTest: there QVERIFY, QCOMPARE, QTRY_*, QFAIL and QSKIP only return from
# the function on failure, so the test passes while its condition was false.
# Wait with QTest::qWaitFor and check with GoogleTest's assertions instead.
#
#   sh scripts/check-test-macros.sh [tests-folder]
set -eu

tests=${1:-$(dirname "$0")/../tests}
cd "$tests"

found=$(grep -rnE --include='*.cpp' --include='*.h' \
    '\b(QTRY_[A-Z_]+|QVERIFY[A-Z0-9_]*|QCOMPARE[A-Z_]*|QFAIL|QSKIP|QEXPECT_FAIL)\b' . || true)

if [ -n "$found" ]; then
    echo "FAIL: QtTest macros in GoogleTest tests (they never fail the test):"
    echo "$found" | sed 's#^\./#  #'
    exit 1
fi
echo "OK: no QtTest checking macros in the tests"
