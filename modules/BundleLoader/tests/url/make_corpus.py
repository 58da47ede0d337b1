# Writes corpus.json: relative references against a few bases, and absolute URLs.
import json
B = "https://game.tovarin.invalid/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef/"
bases = [B, B + "levels/one/index.html?x=1#top", "http://example.com/a/b/c", "file:///home/user/game/", "data:text/plain,hi", "foo://host/dir/file"]
relatives = ["img/a.png", "./img/a.png", "../x.png", "../../../../x", "/root.png", "//other.host/p", "?q=1", "#frag", "", " \t img/a.png \n",
  "a/./b/../c", "a/%2e/b", "a/%2E%2E/b", "a/.%2e/b", "a\\b\\c", "a//b", "a b", "a%20b", "\u00e9.png", "%zz", "%41", "a?b c#d e",
  "a?'quote'", "a#`tick`", "sub/", "sub/.", "sub/..", "..", ".", "...", "a/..../b", "https:x", "http:x", "https:/x", "https:\\\\host\\p",
  "HTTPS://GAME.TOVARIN.INVALID:443/p", "mailto:a@b", "javascript:void(0)", "blob:https://game.tovarin.invalid/1", "data:,x",
  "file:x", "file:/x", "file:///C|/x", "C|/x", "/C:/x", "\\\\server\\share", "?", "#", "??", "##", "a?b?c", "a#b#c", "\u3002",
  "a\u0000b", "a\tb\nc\rd", "{}|^`", "<>\"", "a;b=c", "a:b", "1:b", "-:b", "+x:y"]
absolutes = ["https://example.com", "https://EXAMPLE.com/Path", "https://example.com:443/", "https://example.com:80/", "http://example.com:80/",
  "http://example.com:0080/", "http://example.com:65535/", "http://example.com:65536/", "http://example.com:/", "http://example.com:x/",
  "ws://h:80/", "wss://h:443/", "ftp://h:21/", "https://user:pass@h/", "https://user@h/", "https://:pass@h/", "https://@h/", "https://a:b:c@h/",
  "https://u%20s@h/", "https://us er@h/", "https://a@b@h/", "https:///h", "https:h", "https://h/a/../../b", "https://h/%2e%2E/x",
  "http://[::1]/", "http://[::]/", "http://[1:0:0:0:0:0:0:1]/", "http://[1:0:0:2:0:0:0:3]/", "http://[0:0:1:0:0:1:0:0]/", "http://[::ffff:192.168.0.1]/",
  "http://[::1.2.3.4]/", "http://[1::2::3]/", "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[FFFF::ABCD]/", "http://[::1]:8080/x",
  "http://[::01.2.3.4]/", "http://[::1.2.3]/", "http://[1:2:3:4:5:6:7::]/", "http://[:1]/", "http://[1:]/", "http://[g::1]/",
  "http://127.0.0.1/", "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://2130706433/", "http://127.1/", "http://127.0.1/", "http://256.0.0.1/",
  "http://1.2.3.4.5/", "http://1.2.3.4./", "http://0x/", "http://09/", "http://1.0x/", "http://4294967295/", "http://4294967296/", "http://0xffffffff/",
  "http://1.2.3.09/", "http://foo.09/", "http://foo.0x4/", "http://foo.1/", "http://1.foo/",
  "https://B\u00fccher.de/", "https://xn--bcher-kva.de/", "https://fa\u00df.de/", "https://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25.com/",
  "https://\u4f8b\u3048.\u30c6\u30b9\u30c8/", "https://stra\u00dfe.de/",
  "https://a\u3002b\uff0ec\uff61d/", "https://ex\u00adample.com/", "https://%65xample.com/", "https://ex%41mple.com/", "https://%zz/", "https://a%2Fb/",
  "https://xn--/", "https://xn--a/", "https://xn--zca.com/", "https://\u00c9COLE.fr/", "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/",
  "https://\u4e2d\u6587.\u4e2d\u56fd/", "https://m\u00fcnchen.de/",
  "https://a b/", "https://a<b/", "https://a^b/", "https://a|b/", "https://a%00b/", "https://exa#mple/", "https://h:8080", "https://h.:8080/",
  "https://h..com/", "https://.h/", "https://h./",
  "foo://h/p", "foo://H/P", "foo://h:99/", "foo://u:p@h/", "foo://h/a/../b", "foo:/a/../b", "foo:a/b", "foo://[::1]/", "foo://a b/", "foo://%41/",
  "foo:///x", "foo://", "foo:", "foo:?q", "foo:#f", "sc://\u00f1/", "sc://a%zz/", "nonspecial:/.//p", "nonspecial:/..//p", "web+demo:/.//not-a-host/",
  "file:///etc/passwd", "file://localhost/x", "file://LOCALHOST/x", "file://host/share/x", "file:///C:/x/../../..", "file:///C|/x", "file:C:/x",
  "file://[::1]/", "file:..", "file:/../x", "file://h:80/", "file://u@h/",
  "data:text/plain,a b", "data:text/plain,a b ?q", "data:text/plain,a b #f", "javascript:alert(1)", "mailto:a@b.c", "about:blank", "blob:https://a.b/uuid",
  "blob:foo://a/b", "blob:null/x", "https://h/?a=b&c=d", "https://h/?q=a b", "https://h/?q='x'", "foo://h/?q='x'", "https://h/#a b", "https://h/#`x`",
  "https://h/?%zz", "https://h/?\u00e9", "https://h/\u00e9", "https://h/%E9", "https://h/\U0001F600", "https://h/\ud800", "https://h/?\ud800",
  "HTTP://H/", "hTtPs://h", "a", "1https://h/", "https", "https:", "https://", "https:///", "  https://h/  ", "\u0000https://h/\u0000",
  "ht\ttps://h/", "https://h\n/p", "https://h/p\r\nq", "http://h:1234567890/", "http://h:2e3/", "https:\\\\h\\p", "https:/\\h/p", "https:h/p"]
cases = [[r, b] for b in bases for r in relatives] + [[a, None] for a in absolutes]
json.dump(cases, open("corpus.json", "w"), ensure_ascii=True, indent=0)
print(len(cases))
