var musicList = [
  {
    title : '第一课',
    src    : 'http://127.0.0.1/a/lesson01.m4a',
  },
  {
    subtitle : x,
    title : "quoted, cut",
    src    : 'a/b c/d e.M4A?v=1.2',
  },
];
