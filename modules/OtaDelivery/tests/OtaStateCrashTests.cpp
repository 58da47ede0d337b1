int otaCrashPlaceholder;
