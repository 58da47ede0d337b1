tiny.started = window.tinyReady === true;
