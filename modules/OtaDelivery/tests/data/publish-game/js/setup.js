var tiny = { level: 1 };
