#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "ui/uSettings.h"

namespace {

// Points the per-user settings at a fresh folder for each test.
class InternalMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  }
  static void Store(const QVariant& value) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                kSettingsApplication);
    s.setValue(kSettingsInternKey, value);
    s.sync();
  }
  QTemporaryDir dir_;
};

TEST_F(InternalMode, OffWithoutTheSetting) {
  EXPECT_FALSE(IsInternalMode());
}

TEST_F(InternalMode, OnlyTheAccessValueSwitchesItOn) {
  ASSERT_EQ(InternAccessValue(), 7719);
  struct Case {
    QVariant value;
    bool internal;
  };
  const Case cases[] = {
      {7719, true},
      {QString("7719"), true},
      {7718, false},
      {QString("7719x"), false},
      {QString("abc"), false},
      {QStringList{"7719"}, false},
      {7719.5, false},
  };
  for (const Case& c : cases) {
    Store(c.value);
    EXPECT_EQ(IsInternalMode(), c.internal) << c.value.toString().toStdString();
  }
}

}  // namespace
