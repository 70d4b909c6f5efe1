#include <gtest/gtest.h>

#include "notices/copyright_file.h"

namespace zentrova::notices {
namespace {

// A machine-readable file whose "Files: *" paragraph is not the first Files paragraph, with a
// multi-line Copyright field, a licence text that is not the licence name, and CR LF line ends in
// one paragraph.
constexpr std::string_view kMachineReadable =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: widget\n"
    "Source: https://example.com/widget\n"
    "\n"
    "Files: doc/*\n"
    "Copyright: 2019 Doc Writer\n"
    "License: CC-BY-4.0\n"
    "\n"
    "Files: *\r\n"
    "Copyright: 2012-2020 Ann Author <ann@example.com>\r\n"
    "           2018      Bert Builder\r\n"
    "           2012-2020 Ann Author <ann@example.com>\r\n"
    "License: Expat or Apache-2.0\r\n"
    " Permission is hereby granted, free of charge, to any person obtaining\r\n"
    " .\r\n"
    " the second paragraph of the licence text\r\n"
    "\n"
    "License: Expat\n"
    " Permission is hereby granted ...\n";

TEST(CopyrightFile, MachineReadableReadsTheParagraphThatCoversEveryFile) {
  auto info = parse_copyright_file(kMachineReadable);
  EXPECT_TRUE(info.machine_readable);
  EXPECT_EQ(info.license, "Expat or Apache-2.0");
  EXPECT_EQ(info.holders, (std::vector<std::string>{"2012-2020 Ann Author <ann@example.com>", "2018      Bert Builder"}));
}

TEST(CopyrightFile, MachineReadableWithoutAWildcardParagraphUsesTheFirstFilesParagraph) {
  auto info = parse_copyright_file(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
      "Files: src/*\nCopyright: 2001 Carla Coder\nLicense: BSD-3-clause\n\n"
      "Files: debian/*\nCopyright: 2003 Dana Packager\nLicense: GPL-2+\n");
  EXPECT_TRUE(info.machine_readable);
  EXPECT_EQ(info.license, "BSD-3-clause");
  EXPECT_EQ(info.holders, std::vector<std::string>{"2001 Carla Coder"});
}

TEST(CopyrightFile, FreeFormIsReadOnABestEffort) {
  struct Case {
    std::string_view text;
    std::string license;
    std::vector<std::string> holders;
  };
  const Case cases[] = {
      // A licence name wrapped across lines; holder lines in their common spellings.
      {"This is the widget library.\n\nCopyright (C) 1991-2020 Free Software Foundation, Inc.\n"
       "Copyright 2001 Erik Example\ncopyright: 1999 Lower Case\nCopyright notice follows the licence.\n\n"
       "The library is free software; you can redistribute it under the terms of the GNU Lesser General\n"
       "   Public License as published by the Free Software Foundation.\n",
       "LGPL",
       {"Copyright (C) 1991-2020 Free Software Foundation, Inc.", "Copyright 2001 Erik Example",
        "copyright: 1999 Lower Case"}},
      {"Parts are in the public domain.\nOther parts: Redistribution and use in source and binary forms, with or "
       "without modification, are permitted.\n",
       "BSD AND public-domain",
       {}},
      {"Nothing known here.\n", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto info = parse_copyright_file(c.text);
    EXPECT_FALSE(info.machine_readable);
    EXPECT_EQ(info.license, c.license);
    EXPECT_EQ(info.holders, c.holders);
  }
}

}  // namespace
}  // namespace zentrova::notices
