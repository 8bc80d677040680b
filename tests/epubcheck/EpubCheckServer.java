// One Java virtual machine validates every book of a test run. Starting the
// validator anew for each book cost more than building the book.
//
// Protocol, one book per connection on a Unix socket: the client sends the
// book's absolute path and a newline; the server answers with the exit status
// of the command-line validator on a line of its own, then what that validator
// prints on standard output followed by what it prints on standard error, and
// closes the connection. The request "quit" stops the server.

import com.adobe.epubcheck.tool.EpubChecker;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;

public final class EpubCheckServer {
    // The validator writes to System.out and System.err; each request gets
    // its own buffers, so the streams are routed per thread.
    private static final class PerThreadStream extends OutputStream {
        private final ThreadLocal<ByteArrayOutputStream> target = new ThreadLocal<>();
        private final OutputStream fallback;

        PerThreadStream(OutputStream fallback) { this.fallback = fallback; }
        void capture(ByteArrayOutputStream buffer) { target.set(buffer); }
        void release() { target.remove(); }

        private OutputStream current() {
            ByteArrayOutputStream buffer = target.get();
            return buffer != null ? buffer : fallback;
        }
        @Override public void write(int b) throws IOException { current().write(b); }
        @Override public void write(byte[] b, int off, int len) throws IOException {
            current().write(b, off, len);
        }
        @Override public void flush() throws IOException { current().flush(); }
    }

    private static final PerThreadStream OUT = new PerThreadStream(System.out);
    private static final PerThreadStream ERR = new PerThreadStream(System.err);
    // The validator keeps caches in static fields that are not all safe to
    // share between threads: one book at a time.
    private static final Object VALIDATOR = new Object();

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: EpubCheckServer SOCKET [IDLE_MINUTES]");
            System.exit(2);
        }
        Path socketPath = Path.of(args[0]);
        long idleMillis = TimeUnit.MINUTES.toMillis(args.length > 1 ? Long.parseLong(args[1]) : 30);
        System.setOut(new PrintStream(OUT, true, StandardCharsets.UTF_8));
        System.setErr(new PrintStream(ERR, true, StandardCharsets.UTF_8));

        Files.deleteIfExists(socketPath);
        ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(socketPath));
        socketPath.toFile().deleteOnExit();

        // A run that was killed leaves no validator behind for long.
        Thread watchdog = new Thread(() -> {
            while (true) {
                try {
                    Thread.sleep(10_000);
                } catch (InterruptedException e) {
                    return;
                }
                if (System.currentTimeMillis() - lastRequest > idleMillis || !Files.exists(socketPath))
                    Runtime.getRuntime().halt(0);
            }
        });
        watchdog.setDaemon(true);
        watchdog.start();

        while (true) {
            SocketChannel client = server.accept();
            lastRequest = System.currentTimeMillis();
            Thread worker = new Thread(null, () -> serve(client, socketPath), "check", 1L << 20);
            worker.start();
        }
    }

    private static volatile long lastRequest = System.currentTimeMillis();

    private static void serve(SocketChannel client, Path socketPath) {
        try (client) {
            String request = readLine(client);
            if (request.equals("quit")) {
                Files.deleteIfExists(socketPath);
                Runtime.getRuntime().halt(0);
            }
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            ByteArrayOutputStream err = new ByteArrayOutputStream();
            int status;
            synchronized (VALIDATOR) {
                OUT.capture(out);
                ERR.capture(err);
                try {
                    status = new EpubChecker().run(new String[] {request});
                } catch (Throwable t) {
                    t.printStackTrace(new PrintStream(err, true, StandardCharsets.UTF_8));
                    status = 70;
                } finally {
                    System.out.flush();
                    System.err.flush();
                    OUT.release();
                    ERR.release();
                }
            }
            lastRequest = System.currentTimeMillis();
            OutputStream reply = Channels.newOutputStream(client);
            reply.write((status + "\n").getBytes(StandardCharsets.UTF_8));
            out.writeTo(reply);
            err.writeTo(reply);
            reply.flush();
        } catch (IOException e) {
            // The client went away; nothing to answer.
        }
    }

    private static String readLine(SocketChannel client) throws IOException {
        ByteArrayOutputStream line = new ByteArrayOutputStream();
        ByteBuffer one = ByteBuffer.allocate(4096);
        while (true) {
            one.clear();
            if (client.read(one) < 0)
                break;
            one.flip();
            while (one.hasRemaining()) {
                byte b = one.get();
                if (b == '\n')
                    return line.toString(StandardCharsets.UTF_8);
                line.write(b);
            }
        }
        return line.toString(StandardCharsets.UTF_8);
    }
}
